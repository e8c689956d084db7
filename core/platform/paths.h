#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// Cleans a relative path that came from outside, under Windows rules on every system: "\" and "/"
// both separate, "." and ".." steps are resolved. Returns the path with "/" separators, or nothing
// when it is absolute or rooted, carries a drive or volume name ("C:", "\\server\share"), climbs
// out of the working directory, names the working directory itself, or holds a NUL byte.
std::optional<std::string> cleanPathInsideWorkingDir(std::string_view path);

// The last element of a path: the part after the last "/" or "\".
std::string_view lastPathElement(std::string_view path);

} // namespace vorn
