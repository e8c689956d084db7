#include "core/common/file_io.h"
#include "core/platform/file_lock.h"
#include "core/platform/file_ops.h"
#include "core/platform/system_error.h"

#include <cstdint>

#include <windows.h>

namespace vorn::platform {
namespace {

// Replacing what stands at the name, and finding the name taken by another holder's new file,
// each cost a try; more than a few means something keeps changing it.
constexpr int maxTries = 4;

constexpr DWORD oddAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

// Removes what is at the name when it is a link (never what it leads to) or an empty folder.
bool removeOddObject(const std::wstring& name)
{
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & oddAttributes) == 0) {
        return false;
    }
    // A link to a folder, a junction and an empty folder go with RemoveDirectoryW, a link to a
    // file with DeleteFileW; neither follows the link.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(name.c_str()) != 0
                                                        : DeleteFileW(name.c_str()) != 0;
}

} // namespace

FileLock::FileLock(const std::filesystem::path& path)
{
    const std::wstring name = systemPath(path).native();
    for (int tries = 0; tries < maxTries; ++tries) {
        // Shared for everything, so that a virus scanner looking at the file does not count as a
        // holder; the exclusive byte-range lock below is what excludes. A reparse point (a link)
        // is opened as itself, never followed.
        const HANDLE file =
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (removeOddObject(name)) {
                continue;
            }
            if ((error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) &&
                GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) {
                outcome = State::FolderReadOnly;
            }
            why = "open " + pathToUtf8(path) + ": " + systemErrorText(error);
            return;
        }
        BY_HANDLE_FILE_INFORMATION opened{};
        if (GetFileInformationByHandle(file, &opened) == 0 ||
            (opened.dwFileAttributes & oddAttributes) != 0) {
            CloseHandle(file);
            if (removeOddObject(name)) {
                continue;
            }
            why = "open " + pathToUtf8(path) + ": not a regular file";
            return;
        }
        // Locks belong to the handle: a second open in this process is refused as well, and the
        // system drops the lock when the handle closes or the process ends.
        OVERLAPPED at{};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) ==
            0) {
            const DWORD error = GetLastError();
            CloseHandle(file);
            if (error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION) {
                outcome = State::Busy;
            } else {
                why = "lock " + pathToUtf8(path) + ": " + systemErrorText(error);
            }
            return;
        }
        // Another holder may have replaced the file between the open and the lock: the hold
        // counts only while the name still leads to the file locked.
        const auto named = identityAt(path);
        if (!named || named->volume != opened.dwVolumeSerialNumber ||
            named->file != ((std::uint64_t{opened.nFileIndexHigh} << 32) | opened.nFileIndexLow)) {
            CloseHandle(file);
            continue;
        }
        handle = reinterpret_cast<std::intptr_t>(file);
        outcome = State::Held;
        return;
    }
    why = "open " + pathToUtf8(path) + ": the lock file kept changing";
}

FileLock::~FileLock()
{
    if (handle != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(handle));
    }
}

} // namespace vorn::platform
