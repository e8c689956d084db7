#pragma once

#include "core/common/result.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::platform {

// Hands what the C library holds of `file` to the system and waits until the system has put the
// file's content on the disk (fsync, FlushFileBuffers), so that it survives a power cut. `path`
// only names the file in the error: "fsync <path>: <the system's message>".
Status flushToDisk(std::FILE* file, const std::string& path);

// Asks the system to start writing `length` bytes of `file` from `offset` to the disk, without
// waiting for it (Linux: sync_file_range), so that a later flushToDisk of a big file has little
// left to do. Only for bytes already handed to the system. Best effort: where the system has no
// such call it does nothing, and a failure is ignored as the later flush reports the disk's errors.
void startWriteback(std::FILE* file, std::uint64_t offset, std::uint64_t length);

// Asks the system to start writing the whole content of the closed file at `path` to the disk,
// without waiting for it (Linux: sync_file_range over the file), so that a later flushBatch has
// little left to wait for. Best effort: a file that cannot be opened is passed over, and Windows,
// whose flushBatch writes each file to the device itself, does nothing.
void startWritebackOf(const std::filesystem::path& path);

// Puts the content of closed `files` (UTF-8 paths, as pathFromUtf8 reads them, of files in
// `folder`) on the disk in one batch, cheaper than a
// flushToDisk each: Linux flushes the whole file system of `folder` at once (syncfs) when there
// are many files, else each one (fsync); Windows writes each file's data to the device without
// waiting for its cache (NtFlushBuffersFileEx, data only) and then flushes the device once,
// through the last file. A file that is gone is passed over; so is one that cannot be opened
// (read-only, or held by another program), which is returned: its content is not known to be on
// the disk. Error: "syncfs <folder>: …" or "fsync <file>: <the system's message>".
Result<std::vector<std::filesystem::path>> flushBatch(const std::filesystem::path& folder,
                                                      const std::vector<std::string_view>& files);

// The size of an open file as the system sees it now (fstat, GetFileSizeEx), after handing over
// what the C library holds. Error: "stat <path>: <the system's message>".
Result<std::uint64_t> sizeOfOpenFile(std::FILE* file, const std::string& path);

} // namespace vorn::platform
