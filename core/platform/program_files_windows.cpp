/*
 * Asks Windows for the modules of the current process and probes a file by opening it for writing.
 */
#include "core/common/file_io.h"
#include "core/platform/program_files.h"

#include <windows.h>

// After windows.h, which it needs.
#include <psapi.h>

namespace vorn::platform {

std::vector<std::filesystem::path> loadedProgramFiles()
{
    std::vector<HMODULE> modules(256);
    DWORD needed = 0;
    const HANDLE self = GetCurrentProcess();
    // Repeats until the list fits. With 300 modules the first call fills 256 places and reports
    // the size needed, so the next turn has room for 300; libraries loaded in between may require
    // another.
    for (;;) {
        const auto bytes = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
        if (EnumProcessModules(self, modules.data(), bytes, &needed) == 0) {
            return {};
        }
        if (needed <= bytes) {
            modules.resize(needed / sizeof(HMODULE));
            break;
        }
        modules.resize(needed / sizeof(HMODULE));
    }
    std::vector<std::filesystem::path> files;
    std::wstring name(32768, L'\0');
    for (const HMODULE module : modules) {
        const DWORD length =
            GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
        // A length equal to the buffer size means that the name was cut, so it is left out.
        if (length > 0 && length < name.size()) {
            files.emplace_back(name.substr(0, length));
        }
    }
    return files;
}

bool isInUse(const std::filesystem::path& file)
{
    // Shares everything, so a sharing failure comes from how others hold the file. OPEN_EXISTING
    // keeps the probe from creating a missing file.
    const HANDLE handle = CreateFileW(systemPath(file).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

} // namespace vorn::platform
