#include "core/threadroom.h"

#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Pallix::Bake {

namespace {

bool Limited(int resource) {
    rlimit limit{};
    return getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// The task limit of this process's control group or of a group above it, under either version
// of the pids controller; a group without one says "max" or has no such file.
bool TaskLimitedGroup() {
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string mount;
        if (controllers.empty())
            mount = "/sys/fs/cgroup";
        else if (controllers == "pids")
            mount = "/sys/fs/cgroup/pids";
        else
            continue;
        for (std::string path = line.substr(second + 1);;) {
            std::ifstream file(mount + (path == "/" ? "" : path) + "/pids.max");
            std::string value;
            if (file >> value && value != "max") return true;
            const size_t slash = path.rfind('/');
            if (path.empty() || path == "/" || slash == std::string::npos) break;
            path.resize(slash == 0 ? 1 : slash);
        }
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
