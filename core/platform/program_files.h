#pragma once

#include <filesystem>
#include <vector>

namespace vorn::platform {

// The files the running program is made of as the system has them mapped now: its executable and
// the libraries loaded into it (Windows: the process's modules; Linux: the files mapped in
// /proc/self/maps). Empty where the system does not say.
std::vector<std::filesystem::path> loadedProgramFiles();

// True when `file` cannot be opened for writing only because it is in use: on Windows, held in a
// way that forbids writing (a running program, a loaded DLL, a file open without write sharing),
// where Windows refuses to replace it yet may let it be renamed; on POSIX, a running program
// (ETXTBSY), which a rename replaces as any file.
bool isInUse(const std::filesystem::path& file);

} // namespace vorn::platform
