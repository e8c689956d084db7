#pragma once

#include "core/common/result.h"

#include <string>

namespace vorn {

// Reads a whole file. The error text names the operation and the path, as in
// "open launcher.ini: No such file or directory".
Result<std::string> readWholeFile(const std::string& path);

} // namespace vorn
