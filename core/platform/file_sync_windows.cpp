#include "core/platform/file_sync.h"

#include <cerrno>
#include <system_error>

#include <io.h>
#include <windows.h>

namespace vorn::platform {

Status flushToDisk(std::FILE* file, const std::string& path)
{
    if (std::fflush(file) != 0) {
        return Error{"fsync " + path + ": " + std::generic_category().message(errno)};
    }
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE || FlushFileBuffers(handle) == 0) {
        return Error{"fsync " + path + ": " +
                     std::system_category().message(static_cast<int>(GetLastError()))};
    }
    return {};
}

Status flushFilesToDisk(const std::vector<std::filesystem::path>& files)
{
    for (const std::filesystem::path& path : files) {
        // A handle that may write: FlushFileBuffers refuses others.
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        bool ok = handle != INVALID_HANDLE_VALUE;
        const DWORD error = ok && FlushFileBuffers(handle) == 0 ? GetLastError()
                            : ok                                ? 0
                                                                : GetLastError();
        if (ok) {
            CloseHandle(handle);
        }
        if (error != 0) {
            const std::u8string name = path.u8string();
            return Error{"fsync " + std::string(name.begin(), name.end()) + ": " +
                         std::system_category().message(static_cast<int>(error))};
        }
    }
    return {};
}

} // namespace vorn::platform
