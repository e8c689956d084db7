#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// Cleans a relative path that came from outside, under Windows rules on every system: "\" and "/"
// both separate, "." and ".." steps are resolved. Returns the path with "/" separators, or nothing
// when the cleaned path is absolute or rooted, carries a drive or volume name ("C:",
// "\\server\share"), a ":" anywhere (a drive, or a data stream of a file on Windows), an element
// that Windows takes for a device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, letter case, an
// extension and trailing dots or spaces aside) or that is only dots and spaces, climbs out of
// the working directory, names the working directory itself, or holds a NUL byte.
std::optional<std::string> cleanPathInsideWorkingDir(std::string_view path);

// The last element of a path: the part after the last "/" or "\".
std::string_view lastPathElement(std::string_view path);

} // namespace vorn
