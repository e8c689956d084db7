#pragma once

#include "core/common/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The paths of a release, "/" between the elements: a folder's files as `walkReleaseFolder`
// finds them, or the entries of a file list (any other file, read as the launcher reads a list)
// as the launcher's path guard cleans them. Paths the launcher would pass over are left out.
Result<std::vector<std::string>> releasePaths(const std::string& folderOrList);

// The paths of `oldPaths` that `newPaths` does not hold, sorted by byte order, each once. A path
// that `newPaths` holds in another letter case is kept off the list, since on Windows it names
// the new file.
std::vector<std::string> pathsToRemove(const std::vector<std::string>& oldPaths,
                                       const std::vector<std::string>& newPaths);

// False for a path that a line of "delete.txt" cannot name: the launcher trims white space
// around a line, reads a line that starts with "#" as a comment, and splits on line ends.
bool fitsRemovalLine(std::string_view path);

// The lines of "delete.txt", each ended by "\n".
std::string removalListText(const std::vector<std::string>& paths);

} // namespace vorn
