// A stand-in for Windows' "tasklist" for the tests under Wine, whose own prints nothing: it reads
// the process list through the Toolhelp API and prints tasklist's table as Windows does,
//
//   (empty line)
//   Image Name                     PID Session Name        Session#    Mem Usage
//   ========================= ======== ================ =========== ============
//   System Idle Process              0 Services                   0          8 K
//
// image names cut to the column's 25 characters. Understood options: /NH (no header) and
// /FI "IMAGENAME eq <name>" (letter case ignored).
#include <cstdio>
#include <cwchar>
#include <string>

#include <psapi.h>
#include <tlhelp32.h>
#include <windows.h>

namespace {

std::string utf8(const std::wstring& text)
{
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
    return bytes;
}

// "12,345 K", as tasklist groups thousands.
std::string memoryText(SIZE_T bytes)
{
    std::string digits = std::to_string(bytes / 1024);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) {
        digits.insert(static_cast<std::size_t>(i), ",");
    }
    return digits + " K";
}

SIZE_T workingSet(DWORD pid)
{
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) {
        return 0;
    }
    PROCESS_MEMORY_COUNTERS counters{};
    const BOOL ok = K32GetProcessMemoryInfo(process, &counters, sizeof counters);
    CloseHandle(process);
    return ok ? counters.WorkingSetSize : 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    bool header = true;
    std::wstring onlyImage;
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (_wcsicmp(argument.c_str(), L"/NH") == 0) {
            header = false;
        } else if (_wcsicmp(argument.c_str(), L"/FI") == 0 && i + 1 < argc) {
            const std::wstring filter = argv[++i];
            const std::wstring prefix = L"IMAGENAME eq ";
            if (filter.size() > prefix.size() &&
                _wcsnicmp(filter.c_str(), prefix.c_str(), prefix.size()) == 0) {
                onlyImage = filter.substr(prefix.size());
            }
        } else {
            std::fprintf(stderr, "ERROR: Invalid argument/option - '%s'.\n",
                         utf8(argument).c_str());
            return 1;
        }
    }

    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "ERROR: cannot read the process list.\n");
        return 1;
    }
    if (header) {
        std::printf("\nImage Name                     PID Session Name        Session#    Mem "
                    "Usage\n========================= ======== ================ =========== "
                    "============\n");
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        std::wstring name = entry.szExeFile;
        if (!onlyImage.empty() && _wcsicmp(name.c_str(), onlyImage.c_str()) != 0) {
            continue;
        }
        if (name.size() > 25) {
            name.resize(25);
        }
        DWORD session = 0;
        ProcessIdToSessionId(entry.th32ProcessID, &session);
        const std::string shown = utf8(name);
        // The column is 25 characters wide, not 25 bytes.
        const int padding = 25 - static_cast<int>(name.size());
        std::printf("%s%*s %8lu %-16s %11lu %12s\n", shown.c_str(), padding, "",
                    static_cast<unsigned long>(entry.th32ProcessID),
                    session == 0 ? "Services" : "Console", static_cast<unsigned long>(session),
                    memoryText(workingSet(entry.th32ProcessID)).c_str());
    }
    CloseHandle(snapshot);
    return 0;
}
