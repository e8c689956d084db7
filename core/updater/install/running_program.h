#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vorn {

// What the running program is made of (platform::loadedProgramFiles by default); a pass that
// replaces one of these files leaves the launcher running old code until it starts again.
using ProgramFilesSource = std::function<std::vector<std::filesystem::path>()>;

// The running program's files that lie inside the working directory (the game folder), where a
// pass may replace them.
class RunningProgramFiles final {
public:
    explicit RunningProgramFiles(const std::vector<std::filesystem::path>& loaded);

    // True when `target`, a cleaned path inside the working directory, is one of those files
    // (the same file, whatever the spelling or link that leads to it).
    bool contains(const std::string& target) const;

private:
    std::vector<std::filesystem::path> files;
};

} // namespace vorn
