#include "core/controlgroups.h"

#include <algorithm>
#include <fstream>

namespace Pallix::Bake {

namespace {

// Whether a comma-separated list of control-group controllers names one.
bool HasController(std::string_view list, std::string_view name) {
    for (size_t start = 0; start <= list.size();) {
        const size_t end = std::min(list.find(',', start), list.size());
        if (list.substr(start, end - start) == name) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::vector<ControlGroupFolder> ControlGroupFolders(std::string_view controller) {
    std::vector<ControlGroupFolder> folders;
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    while (std::getline(groups, line)) {
        // "0::/path" for version 2, "4:memory:/path" for a version 1 controller.
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
        const bool version2 = controllers.empty();
        if (!version2 && !HasController(controllers, controller)) continue;
        const std::string mount = version2 ? std::string("/sys/fs/cgroup") : "/sys/fs/cgroup/" + std::string(controller);
        for (std::string path = line.substr(second + 1);;) {
            folders.push_back({mount + (path == "/" ? "" : path), version2});
            const size_t slash = path.rfind('/');
            if (path.empty() || path == "/" || slash == std::string::npos) break;
            path.resize(slash == 0 ? 1 : slash);
        }
    }
    return folders;
}

}  // namespace Pallix::Bake
