#include "core/common/file_io.h"
#include "core/platform/file_lock.h"
#include "core/platform/system_error.h"

#include <windows.h>

namespace vorn::platform {

FileLock::FileLock(const std::filesystem::path& path)
{
    // Shared for everything, so that a virus scanner looking at the file does not count as a
    // holder; the exclusive byte-range lock below is what excludes. A reparse point (a link) is
    // opened as itself, never followed.
    const HANDLE file =
        CreateFileW(systemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = "open " + pathToUtf8(path) + ": " + systemErrorText(GetLastError());
        return;
    }
    // Locks belong to the handle: a second open in this process is refused as well, and the
    // system drops the lock when the handle closes or the process ends.
    OVERLAPPED at{};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) == 0) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION) {
            outcome = State::Busy;
        } else {
            why = "lock " + pathToUtf8(path) + ": " + systemErrorText(error);
        }
        return;
    }
    handle = reinterpret_cast<std::intptr_t>(file);
    outcome = State::Held;
}

FileLock::~FileLock()
{
    if (handle != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(handle));
    }
}

} // namespace vorn::platform
