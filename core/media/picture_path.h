#pragma once

#include <optional>
#include <string>

namespace vorn {

// Where a configured picture is looked for, first match wins: the path itself; the folder
// "resources" joined to its last element; the last element alone; the path with every "/" turned
// into "\". Nothing when no candidate exists.
std::optional<std::string> findPictureFile(const std::string& path);

} // namespace vorn
