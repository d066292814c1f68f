#pragma once

#include <cstddef>

namespace Pallix::Bake {

// How many threads this process can start side by side now, counted up to most by starting
// them: each waits until the count is taken, then ends. Where no limit applies that could refuse
// a thread (a process count for a user other than root, an address-space limit, or a control
// group's task limit) it is most, and no thread is started.
size_t ThreadRoom(size_t most);

}  // namespace Pallix::Bake
