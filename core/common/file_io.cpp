/*
 * Carries UTF-8 path texts to the system's file calls and turns failures into Error values or
 * texts. Paths pass through pathFromUtf8, and on Windows openFile also applies systemPath, so that
 * long names can be opened. readWholeFile builds on openFile and reports through fileError, which
 * reads errno, while fileErrorText and writeFailureKind work on an error number that the caller
 * has kept.
 */
#include "core/common/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#ifdef _WIN32
#include <wchar.h>
#include <windows.h>
#endif

namespace vorn {
namespace {

// Takes the reason from errno, so it has to be called before another library call can overwrite
// it.
Error fileError(const char* operation, const std::string& path)
{
    return Error{std::string(operation) + " " + path + ": " + std::strerror(errno)};
}

#ifdef _WIN32
// CreateDirectoryW's limit (MAX_PATH less room for an 8.3 name), the lowest of the calls used.
constexpr std::size_t longPathFrom = MAX_PATH - 12;

// Matches prefixes such as "\\?\" and "\\.\", with either kind of slash in each position.
bool hasDevicePrefix(std::wstring_view text)
{
    return text.size() >= 4 && (text[0] == L'\\' || text[0] == L'/') &&
           (text[1] == L'\\' || text[1] == L'/') && (text[2] == L'?' || text[2] == L'.') &&
           (text[3] == L'\\' || text[3] == L'/');
}
#endif

} // namespace

std::filesystem::path pathFromUtf8(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string pathToUtf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path systemPath(const std::filesystem::path& path)
{
#ifdef _WIN32
    // Relative paths count from the working directory: it is the absolute form that must fit.
    // GetFullPathNameW also does what Windows would do to a path without the prefix and not to
    // one with it: "/" becomes "\\", "." and ".." steps are resolved.
    const std::wstring& text = path.native();
    if (text.empty() || hasDevicePrefix(text)) {
        return path;
    }
    // With no buffer the call returns the size needed including the terminator, hence size - 1.
    // The limit is 260 - 12 = 248: a 247-character path gives size 248 and stays as it is, a
    // 248-character one gives 249 and goes on.
    const DWORD size = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (size == 0 || size - 1 < longPathFrom) {
        return path;
    }
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(text.c_str(), size, full.data(), nullptr);
    // On success the length excludes the terminator. A value of size or more means that the buffer
    // no longer fits, so the path is kept unchanged.
    if (length == 0 || length >= size || length < longPathFrom) {
        return path;
    }
    full.resize(length);
    if (hasDevicePrefix(full)) {
        return path;
    }
    if (full.starts_with(LR"(\\)")) {
        // Drops the two leading backslashes: "\\server\share\x" becomes "\\?\UNC\server\share\x".
        return LR"(\\?\UNC\)" + full.substr(2);
    }
    return LR"(\\?\)" + full;
#else
    return path;
#endif
}

std::FILE* openFile(const std::filesystem::path& path, const char* mode)
{
#ifdef _WIN32
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(systemPath(path).c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

std::FILE* openFile(const std::string& path, const char* mode)
{
    return openFile(pathFromUtf8(path), mode);
}

Result<std::string> readWholeFile(const std::string& path)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(openFile(path, "rb"), &std::fclose);
    if (!file) {
        return fileError("open", path);
    }
    std::string content;
    // Sized once: a growing text would for a moment hold up to twice the file.
    std::error_code unknown;
    // The size is only a hint for the reservation. If it cannot be had, or is wrong, the loop
    // still reads to the real end.
    if (const std::uintmax_t size = std::filesystem::file_size(pathFromUtf8(path), unknown);
        !unknown && size < content.max_size()) {
        content.reserve(static_cast<std::size_t>(size));
    }
    char buffer[64 * 1024];
    while (true) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        content.append(buffer, n);
        // A short read means the end or an error, and only ferror tells them apart. A file of
        // exactly 64 KiB takes a second read that returns 0; an empty file succeeds with an empty
        // text.
        if (n < sizeof buffer) {
            if (std::ferror(file.get()) != 0) {
                return fileError("read", path);
            }
            return content;
        }
    }
}

bool fileExists(const std::string& path)
{
    std::error_code error;
    (void)std::filesystem::status(pathFromUtf8(path), error);
    // not_a_directory also proves absence: it is the answer for "a.txt/b" when a.txt is a plain
    // file.
    return !error ||
           (error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory);
}

std::string fileErrorText(std::string_view operation, const std::string& path, int error)
{
    return std::string(operation) + " " + path + ": " + std::generic_category().message(error);
}

ErrorKind writeFailureKind(int error)
{
#ifdef EDQUOT
    if (error == EDQUOT) {
        return ErrorKind::DiskFull;
    }
#endif
    return error == ENOSPC ? ErrorKind::DiskFull : ErrorKind::Disk;
}

} // namespace vorn
