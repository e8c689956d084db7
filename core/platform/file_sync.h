#pragma once

#include "core/common/result.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace vorn::platform {

// Hands what the C library holds of `file` to the system and waits until the system has put the
// file's content on the disk (fsync, FlushFileBuffers), so that it survives a power cut. `path`
// only names the file in the error: "fsync <path>: <the system's message>".
Status flushToDisk(std::FILE* file, const std::string& path);

// The size of an open file as the system sees it now (fstat, GetFileSizeEx), after handing over
// what the C library holds. Error: "stat <path>: <the system's message>".
Result<std::uint64_t> sizeOfOpenFile(std::FILE* file, const std::string& path);

} // namespace vorn::platform
