// The demo's stand-in for the game client on Windows, built by scripts/demo-windows.sh as
// Vorn.exe: it notes how it was started in oyun.log, runs for a while and ends, as the shell
// script demo/game/Vorn.exe does on Linux. A GUI-subsystem program, so no console opens.
#include <cstdio>
#include <cwchar>
#include <string>

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

namespace {

std::string toUtf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

void note(const std::string& text)
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02u:%02u:%02u", now.wHour, now.wMinute, now.wSecond);
    if (FILE* log = _wfopen(L"oyun.log", L"ab")) {
        const std::string line = std::string(clock) + " " + text + "\n";
        std::fwrite(line.data(), 1, line.size(), log);
        std::fclose(log);
    }
}

} // namespace

int main()
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string joined;
    for (int i = 1; i < count; ++i) {
        joined += (i > 1 ? " " : "") + toUtf8(arguments[i]);
    }
    LocalFree(arguments);
    note("oyun başladı, argümanlar: " + joined);

    wchar_t seconds[16] = L"";
    const DWORD length = GetEnvironmentVariableW(L"VORN_DEMO_GAME_SECONDS", seconds, 16);
    const long wait = length > 0 && length < 16 ? std::wcstol(seconds, nullptr, 10) : 20;
    Sleep(static_cast<DWORD>(wait > 0 ? wait : 0) * 1000);
    note("oyun kapandı");
    return 0;
}
