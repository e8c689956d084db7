#include "core/common/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#ifdef _WIN32
#include <wchar.h>
#endif

namespace vorn {
namespace {

Error fileError(const char* operation, const std::string& path)
{
    return Error{std::string(operation) + " " + path + ": " + std::strerror(errno)};
}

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

std::FILE* openFile(const std::filesystem::path& path, const char* mode)
{
#ifdef _WIN32
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wideMode.c_str());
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
    char buffer[64 * 1024];
    while (true) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        content.append(buffer, n);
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
    return !error ||
           (error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory);
}

} // namespace vorn
