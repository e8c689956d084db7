/*
 * Puts file content on the disk through Windows calls, for one open stream or a list of closed
 * files. A batch sends each file's data to the device and keeps the handle of the latest file
 * open, so that one full flush through it can end the batch. Where the data-only call is missing,
 * each file gets a full flush instead. Failures of the C library are read from errno and those of
 * Windows from GetLastError, each with its own message category.
 */
#include "core/common/file_io.h"
#include "core/platform/file_sync.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <io.h>
#include <windows.h>
#include <winternl.h>

namespace vorn::platform {

Status flushToDisk(std::FILE* file, const std::string& path)
{
    // The buffer is emptied first, as FlushFileBuffers sees only what the C library has handed to
    // Windows.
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

// The cache manager writes a file's pages out on its own; FlushFileBuffers waits for the rest.
void startWriteback(std::FILE*, std::uint64_t, std::uint64_t) {}

// flushBatch writes each file's data to the device itself, without waiting for its cache.
void startWritebackOf(const std::filesystem::path&) {}

namespace {

// Reads the calling thread's last error, so it has to run before another Windows call, such as
// CloseHandle, can change that value.
std::string systemMessage()
{
    return std::system_category().message(static_cast<int>(GetLastError()));
}

// Writes a file's data to the device without asking the device to empty its own cache, as git's
// batch flush does; none where ntdll has no such call.
using FlushDataOnly = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PIO_STATUS_BLOCK);
FlushDataOnly flushDataOnlyCall()
{
    // Looked up on the first call and kept, a null result too; the language makes this
    // initialization safe between threads.
    static const FlushDataOnly call = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll == nullptr ? nullptr
                                : reinterpret_cast<FlushDataOnly>(reinterpret_cast<void*>(
                                      GetProcAddress(ntdll, "NtFlushBuffersFileEx")));
    }();
    return call;
}

} // namespace

Result<std::vector<std::filesystem::path>> flushBatch(const std::filesystem::path& folder,
                                                      const std::vector<std::string_view>& files)
{
    (void)folder;
    constexpr ULONG fileDataOnly = 1; // FLUSH_FLAGS_FILE_DATA_ONLY
    const FlushDataOnly flushDataOnly = flushDataOnlyCall();
    // The latest file flushed without error, still open. At most one such handle is held between
    // rounds, and each way out of the function closes it.
    HANDLE last = INVALID_HANDLE_VALUE;
    std::string lastName;
    std::vector<std::filesystem::path> passedOver;
    for (const std::string_view name : files) {
        const std::filesystem::path file = pathFromUtf8(name);
        // Only a handle that may write flushes.
        const HANDLE handle = CreateFileW(systemPath(file).c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            // Kept before the calls below, as CloseHandle and the building of the path may change
            // the last error.
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
                continue;
            }
            if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
                passedOver.push_back(file);
                continue;
            }
            if (last != INVALID_HANDLE_VALUE) {
                CloseHandle(last);
            }
            return Error{"fsync " + pathToUtf8(file) + ": " +
                         std::system_category().message(static_cast<int>(code))};
        }
        IO_STATUS_BLOCK status{};
        // Both ways give a negative number on failure: an NTSTATUS error has its top bit set, and
        // the result of FlushFileBuffers is turned into 0 or -1 to match.
        const LONG flushedData = flushDataOnly != nullptr
                                     ? flushDataOnly(handle, fileDataOnly, nullptr, 0, &status)
                                     : (FlushFileBuffers(handle) != 0 ? 0 : -1);
        if (flushedData < 0) {
            // Made before the handles are closed, which could change the last error. An NTSTATUS
            // is printed unsigned: -1073741790 becomes 3221225506.
            const std::string message =
                flushDataOnly != nullptr
                    ? "NTSTATUS " + std::to_string(static_cast<unsigned long>(flushedData))
                    : systemMessage();
            CloseHandle(handle);
            if (last != INVALID_HANDLE_VALUE) {
                CloseHandle(last);
            }
            return Error{"fsync " + pathToUtf8(file) + ": " + message};
        }
        // The earlier handle is let go only now that this file's data is written. With files A, B
        // and C, A is closed after B's flush, B after C's, and C is left for the final flush.
        if (last != INVALID_HANDLE_VALUE) {
            CloseHandle(last);
        }
        last = handle;
        lastName = pathToUtf8(file);
    }
    // No file was opened, because the list was empty or each one was gone or passed over, so there
    // is no handle to flush the device through.
    if (last == INVALID_HANDLE_VALUE) {
        return passedOver;
    }
    // One full flush empties the device's cache of everything written before it.
    const bool flushed = FlushFileBuffers(last) != 0;
    const std::string message = flushed ? std::string() : systemMessage();
    CloseHandle(last);
    if (!flushed) {
        return Error{"fsync " + lastName + ": " + message};
    }
    return passedOver;
}

Result<std::uint64_t> sizeOfOpenFile(std::FILE* file, const std::string& path)
{
    // Bytes still in the C library's buffer would be missing from the size Windows reports.
    if (std::fflush(file) != 0) {
        return Error{"stat " + path + ": " + std::generic_category().message(errno)};
    }
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER size{};
    if (handle == INVALID_HANDLE_VALUE || GetFileSizeEx(handle, &size) == 0) {
        return Error{"stat " + path + ": " +
                     std::system_category().message(static_cast<int>(GetLastError()))};
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

} // namespace vorn::platform
