#pragma once

#include "core/common/result.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace vorn::platform {

// Hands what the C library holds of `file` to the system and waits until the system has put the
// file's content on the disk (fsync, FlushFileBuffers), so that it survives a power cut. `path`
// only names the file in the error: "fsync <path>: <the system's message>".
Status flushToDisk(std::FILE* file, const std::string& path);

// Puts the content of closed files on the disk at once: where the system can flush a whole file
// system in one step (Linux's syncfs), once per file system, which costs one journal commit
// instead of one per file; elsewhere file by file. Error: "fsync <path>: <the system's message>"
// for the first file that failed.
Status flushFilesToDisk(const std::vector<std::filesystem::path>& files);

} // namespace vorn::platform
