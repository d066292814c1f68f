#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Pallix::Bake {

// A folder of a control group this process is in, or of a group above it.
struct ControlGroupFolder {
    std::string path;
    bool version2 = false;
};

// The folders of this process's control groups that hold a controller's files, from its own
// group up to the root of the hierarchy, which a container often mounts its own group as: under
// version 2 every group, under version 1 those of the hierarchy the controller is mounted in. A
// group that sets no limit of its own has no limit file there, or one that says "max".
std::vector<ControlGroupFolder> ControlGroupFolders(std::string_view controller);

}  // namespace Pallix::Bake
