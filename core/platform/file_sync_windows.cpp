/*
 * Flushes and measures an open C stream through the Windows handle beneath it, after emptying the
 * C library's buffer, whose bytes the system cannot see yet. Failures have two sources: fflush
 * leaves its reason in errno, the Windows calls in GetLastError, so each step builds its own
 * message.
 */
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
    // Borrowed from the stream, which still owns it and closes it in fclose; it must not be closed
    // here.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE || FlushFileBuffers(handle) == 0) {
        return Error{"fsync " + path + ": " +
                     std::system_category().message(static_cast<int>(GetLastError()))};
    }
    return {};
}

// The cache manager writes a file's pages out on its own; FlushFileBuffers waits for the rest.
void startWriteback(std::FILE*, std::uint64_t, std::uint64_t) {}

Result<std::uint64_t> sizeOfOpenFile(std::FILE* file, const std::string& path)
{
    if (std::fflush(file) != 0) {
        return Error{"stat " + path + ": " + std::generic_category().message(errno)};
    }
    // Taken after the flush, so the size includes bytes just written through `file`.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER size{};
    if (handle == INVALID_HANDLE_VALUE || GetFileSizeEx(handle, &size) == 0) {
        return Error{"stat " + path + ": " +
                     std::system_category().message(static_cast<int>(GetLastError()))};
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

} // namespace vorn::platform
