#include "core/common/file_io.h"
#include "core/platform/file_lock.h"
#include "core/platform/system_error.h"

#include <windows.h>

namespace vorn::platform {

FileLock::FileLock(const std::filesystem::path& path)
{
    // Opened without sharing: while this handle is open, every other open of the file fails.
    // A reparse point (a link) is opened as itself, never followed.
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            outcome = State::Busy;
        } else {
            why = "open " + pathToUtf8(path) + ": " + systemErrorText(error);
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
