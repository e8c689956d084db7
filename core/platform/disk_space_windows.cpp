/*
 * Makes the folder's name absolute, ends it with a separator and asks GetDiskFreeSpaceExW for the
 * bytes free to the caller.
 */
#include "core/common/file_io.h"
#include "core/platform/disk_space.h"
#include "core/platform/system_error.h"

#include <string>
#include <system_error>

#include <windows.h>

namespace vorn::platform {

Result<std::uint64_t> freeSpaceOf(const std::filesystem::path& folder)
{
    std::error_code error;
    std::wstring name = std::filesystem::absolute(folder, error).wstring();
    // Without an absolute form the name goes on as given, and the system call decides whether it
    // is usable.
    if (error) {
        name = folder.wstring();
    }
    // A share's root is only taken with its trailing separator.
    if (!name.empty() && name.back() != L'\\' && name.back() != L'/') {
        name += L'\\';
    }
    ULARGE_INTEGER freeToCaller{};
    if (GetDiskFreeSpaceExW(name.c_str(), &freeToCaller, nullptr, nullptr) == 0) {
        return Error{"GetDiskFreeSpaceExW " + pathToUtf8(folder) + ": " +
                         systemErrorText(GetLastError()),
                     ErrorKind::Disk};
    }
    // QuadPart joins both 32-bit halves, so 4 GiB and more come out whole.
    return static_cast<std::uint64_t>(freeToCaller.QuadPart);
}

} // namespace vorn::platform
