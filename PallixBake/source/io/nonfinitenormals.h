#pragma once

#include <cstddef>
#include <string_view>

namespace Pallix::Bake {

// A normal that is not a finite number (NaN, or infinite in a component, also once narrowed to
// single precision) counts as absent in every importer: some tools write such normals for
// degenerate faces, and it is built from the faces as a missing one is. This tells, in one line
// on standard error, how many normals of a file were built for that reason; nothing when none.
void ReportNonFiniteNormals(std::string_view file, size_t rebuilt);

}  // namespace Pallix::Bake
