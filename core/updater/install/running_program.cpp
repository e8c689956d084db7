/*
 * Resolves the loaded files once to canonical paths, keeps those under the working directory, and
 * later tells whether a target is one of them.
 */
#include "core/updater/install/running_program.h"

#include "core/common/file_io.h"

#include <system_error>

namespace vorn {

namespace fs = std::filesystem;

RunningProgramFiles::RunningProgramFiles(const std::vector<fs::path>& loaded)
{
    std::error_code error;
    const fs::path root = fs::canonical(fs::current_path(error), error);
    // Without a root the list stays empty, so contains() answers false for every target.
    if (error) {
        return;
    }
    for (const fs::path& file : loaded) {
        const fs::path real = fs::canonical(file, error);
        if (error) {
            continue;
        }
        const fs::path relative = real.lexically_relative(root);
        // With root /game, /lib/a.so gives "../lib/a.so" and is dropped.
        if (!relative.empty() && *relative.begin() != "..") {
            files.push_back(real);
        }
    }
}

bool RunningProgramFiles::contains(const std::string& target) const
{
    const fs::path path = pathFromUtf8(target);
    for (const fs::path& file : files) {
        std::error_code error;
        // Compares the files themselves, so links match; a missing target yields false.
        if (fs::equivalent(path, file, error)) {
            return true;
        }
    }
    return false;
}

} // namespace vorn
