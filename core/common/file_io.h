#pragma once

#include "core/common/result.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorn {

// The path that UTF-8 text names, on every system: on Windows the text is not read in the ANSI
// code page, so a name such as "haritalar/şehir.pak" reaches the system as written.
std::filesystem::path pathFromUtf8(std::string_view text);

// The UTF-8 text of a path, the reverse of pathFromUtf8 (path::string() would give the ANSI code
// page on Windows).
std::string pathToUtf8(const std::filesystem::path& path);

// The form of `path` to hand to the system's calls. On Windows, when the absolute form of `path`
// is 248 characters or more, it is that form with the "\\?\" prefix ("\\?\UNC\server\..."
// for a network path): Windows refuses a longer path without it, a folder to create from 248
// characters and anything else from 260, unless the process is long-path aware and the system's
// LongPathsEnabled setting is on. Otherwise, and on every other system, `path` itself.
// The result is only for the system: texts and comparisons keep `path`, and mingw-w64's
// std::filesystem cannot take it (see core/platform/file_ops.h). Safe on any thread while the
// working directory stays as it is (the launcher sets it once, at start-up).
std::filesystem::path systemPath(const std::filesystem::path& path);

// std::fopen for a UTF-8 path; on Windows through the wide-character call, with the path in its
// systemPath form. `mode` is a C library mode ("rb", "wbx", "r+b").
std::FILE* openFile(const std::string& path, const char* mode);
std::FILE* openFile(const std::filesystem::path& path, const char* mode);

// Reads a whole file. The error text names the operation and the path, as in
// "open launcher.ini: No such file or directory".
Result<std::string> readWholeFile(const std::string& path);

// "<operation> <path>: <the system's text for error>", as in "open x.pak: No such file or
// directory".
std::string fileErrorText(std::string_view operation, const std::string& path, int error);

// The kind of a write that failed with the system's `error`: DiskFull for a volume that is full
// or the user's share of it spent, Disk for anything else.
ErrorKind writeFailureKind(int error);

// True unless the file system reports that the path does not exist: a folder counts as existing,
// and so does a path whose examination fails for another reason (for example access denied).
bool fileExists(const std::string& path);

} // namespace vorn
