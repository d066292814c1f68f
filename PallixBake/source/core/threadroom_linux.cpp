#include "core/threadroom.h"

#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/controlgroups.h"

namespace Pallix::Bake {

namespace {

bool Limited(int resource) {
    rlimit limit{};
    return getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// A task limit of this process's control group or of a group above it.
bool TaskLimitedGroup() {
    for (const ControlGroupFolder& group : ControlGroupFolders("pids")) {
        std::ifstream file(group.path + "/pids.max");
        std::string value;
        if (file >> value && value != "max") return true;
    }
    return false;
}

}  // namespace

size_t ThreadRoom(size_t most) {
    // The kernel lets a real user id of root start tasks past the process-count limit.
    if (!Limited(RLIMIT_AS) && !(getuid() != 0 && Limited(RLIMIT_NPROC)) && !TaskLimitedGroup()) return most;
    std::mutex mutex;
    std::condition_variable counted;
    bool done = false;
    std::vector<std::thread> threads;
    threads.reserve(most);
    for (size_t i = 0; i < most; ++i) {
        try {
            threads.emplace_back([&] {
                std::unique_lock<std::mutex> lock(mutex);
                counted.wait(lock, [&] { return done; });
            });
        } catch (const std::exception&) {
            break;
        }
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    counted.notify_all();
    for (std::thread& thread : threads) thread.join();
    return threads.size();
}

}  // namespace Pallix::Bake
