#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// True unless the file system reports that the path does not exist: a folder counts as existing,
// and so does a path whose examination fails for another reason (for example access denied).
bool fileExists(const std::string& path);

// The last element of a path: the part after the last "/" or "\".
std::string_view lastPathElement(std::string_view path);

// Where a configured picture is looked for, first match wins: the path itself; the folder
// "resources" joined to its last element; the last element alone; the path with every "/" turned
// into "\". Nothing when no candidate exists.
std::optional<std::string> findPictureFile(const std::string& path);

} // namespace vorn
