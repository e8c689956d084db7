#pragma once

#include "core/common/result.h"

#include <string>

namespace vorn {

// Reads a whole file. The error text names the operation and the path, as in
// "open launcher.ini: No such file or directory".
Result<std::string> readWholeFile(const std::string& path);

// True unless the file system reports that the path does not exist: a folder counts as existing,
// and so does a path whose examination fails for another reason (for example access denied).
bool fileExists(const std::string& path);

} // namespace vorn
