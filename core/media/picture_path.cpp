/*
 * Builds all four candidate paths first, then returns the first one that fileExists accepts,
 * spelled as it was tried.
 */
#include "core/media/picture_path.h"

#include "core/common/file_io.h"
#include "core/platform/paths.h"

#include <algorithm>
#include <filesystem>

namespace vorn {

std::optional<std::string> findPictureFile(const std::string& path)
{
    const std::string last(lastPathElement(path));
    std::string backslashed = path;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    // For "art/bg.gif" these are "art/bg.gif", "resources" joined with "bg.gif", "bg.gif" and
    // "art\bg.gif".
    for (const std::string& candidate :
         {path, pathToUtf8(std::filesystem::path("resources") / pathFromUtf8(last)), last,
          backslashed}) {
        if (fileExists(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

} // namespace vorn
