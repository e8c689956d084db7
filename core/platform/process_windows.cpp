#include "core/common/text.h"
#include "core/platform/process.h"
#include "core/platform/system_error.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <windows.h>

namespace vorn::platform {
namespace {

// The first call measures and the second converts, as the lengths differ: "é" is two bytes in
// UTF-8 and one wide character. Empty text returns early because the system call treats a length
// of 0 as an error.
std::wstring widen(const std::string& text)
{
    if (text.empty()) {
        return {};
    }
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

// One argument in the quoting that the C runtime's argument splitting reads back unchanged.
void appendQuoted(std::wstring& commandLine, const std::wstring& argument)
{
    // An empty argument has to be quoted, or it would vanish between the blanks.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        commandLine += argument;
        return;
    }
    commandLine += L'"';
    // Counts the backslashes just read, whose number depends on what follows them. Before a quote
    // they are doubled and one more escapes the quote; before other characters they stay as they
    // are.
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            commandLine.append(backslashes * 2 + 1, L'\\');
        } else {
            commandLine.append(backslashes, L'\\');
        }
        backslashes = 0;
        commandLine += c;
    }
    commandLine.append(backslashes * 2, L'\\');
    commandLine += L'"';
}

std::wstring buildCommandLine(const std::string& program, const std::vector<std::string>& arguments)
{
    std::wstring commandLine;
    appendQuoted(commandLine, widen(program));
    for (const std::string& argument : arguments) {
        commandLine += L' ';
        appendQuoted(commandLine, widen(argument));
    }
    return commandLine;
}

// Turns "bin/tool.exe" into "bin\tool.exe". create() relies on this, as it looks for backslashes
// to tell a path from a bare name. Arguments are not converted, since a slash in them may be an
// option.
std::string nativeProgramPath(std::string program)
{
    for (char& c : program) {
        if (c == '/') {
            c = '\\';
        }
    }
    return program;
}

// A null stdoutHandle starts the child without redirection and without inherited handles.
// Otherwise the handle must be inheritable; it stays open here and the caller closes it.
Result<PROCESS_INFORMATION> create(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const StartOptions& options, HANDLE stdoutHandle)
{
    const std::string path = nativeProgramPath(program);
    std::wstring commandLine = buildCommandLine(path, arguments);
    const std::wstring directory = widen(options.workingDirectory);
    // CreateProcessW finds a relative program from the launcher's own folder; as on POSIX
    // systems it is looked for in the child's working directory.
    std::wstring application;
    // With the directory C:\app, "bin\tool.exe" becomes C:\app\bin\tool.exe. Bare names and
    // absolute paths leave application empty, and CreateProcessW then takes the program from the
    // command line and searches for bare names itself.
    if (!directory.empty() && path.find('\\') != std::string::npos &&
        std::filesystem::path(widen(path)).is_relative()) {
        application = (std::filesystem::path(directory) / widen(path)).wstring();
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (options.hideWindow) {
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    HANDLE nul = INVALID_HANDLE_VALUE;
    if (stdoutHandle != nullptr) {
        // The child can use the NUL handle only if it is inheritable, hence the TRUE.
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &inherit, OPEN_EXISTING, 0, nullptr);
        // This flag replaces all three standard handles together, so input and error need a value
        // too, not just the output.
        startup.dwFlags |= STARTF_USESTDHANDLES;
        startup.hStdInput = nul;
        startup.hStdOutput = stdoutHandle;
        startup.hStdError = nul;
    }
    PROCESS_INFORMATION info{};
    // The command line is passed as a writable buffer because CreateProcessW may modify it.
    const BOOL created =
        CreateProcessW(application.empty() ? nullptr : application.c_str(), commandLine.data(),
                       nullptr, nullptr, stdoutHandle != nullptr, CREATE_UNICODE_ENVIRONMENT,
                       nullptr, directory.empty() ? nullptr : directory.c_str(), &startup, &info);
    // Read before CloseHandle, which may overwrite the error code.
    const DWORD error = GetLastError();
    if (nul != INVALID_HANDLE_VALUE) {
        CloseHandle(nul);
    }
    if (!created) {
        return Error{"exec: \"" + program + "\": " + systemErrorText(error)};
    }
    // The thread handle is not used further; the process handle in info stays open for the caller.
    CloseHandle(info.hThread);
    return info;
}

} // namespace

Result<ProcessId> startProcess(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const StartOptions& options)
{
    auto info = create(program, arguments, options, nullptr);
    if (!info) {
        return info.error();
    }
    return ProcessId{reinterpret_cast<std::intptr_t>(info->hProcess)};
}

// A crash comes back as a code, not as an Error: 0xC0000005, an access violation, turns into
// -1073741819 in the cast. The handle is closed even when the code cannot be read.
Result<int> waitForProcess(ProcessId process)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(process.value);
    WaitForSingleObject(handle, INFINITE);
    DWORD code = 0;
    const BOOL ok = GetExitCodeProcess(handle, &code);
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!ok) {
        return Error{"wait: " + systemErrorText(error)};
    }
    return static_cast<int>(code);
}

Result<std::optional<int>> waitForProcessAtMost(ProcessId process, std::chrono::milliseconds limit)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(process.value);
    const auto milliseconds = std::clamp<std::chrono::milliseconds::rep>(
        limit.count(), 0, static_cast<std::chrono::milliseconds::rep>(INFINITE - 1));
    const DWORD waited = WaitForSingleObject(handle, static_cast<DWORD>(milliseconds));
    if (waited == WAIT_TIMEOUT) {
        return std::optional<int>();
    }
    if (waited != WAIT_OBJECT_0) {
        return Error{"wait: " + systemErrorText(GetLastError())};
    }
    auto code = waitForProcess(process);
    if (!code) {
        return code.error();
    }
    return std::optional<int>(*code);
}

void endProcess(ProcessId process)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(process.value);
    TerminateProcess(handle, 1);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
}

void releaseProcess(ProcessId process)
{
    // Closing the handle does not end the process. It runs on, and the system frees its record
    // once it has ended.
    CloseHandle(reinterpret_cast<HANDLE>(process.value));
}

// Output is returned for exit code 0 alone; another code or the time limit gives an Error instead.
Result<std::string> runAndCapture(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  const StartOptions& options,
                                  std::optional<std::chrono::milliseconds> limit)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        return Error{"pipe: " + systemErrorText(GetLastError())};
    }
    // The pipe was created with both ends inheritable, but the child is to get the write end
    // alone.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    auto info = create(program, arguments, options, writeEnd);
    // ReadFile reports the end of the output once no write end is open, so the launcher's copy
    // must be closed first.
    CloseHandle(writeEnd);
    if (!info) {
        CloseHandle(readEnd);
        return info.error();
    }

    // The read below blocks; a watchdog ends the child when the time is up, which ends the read.
    std::mutex mutex;
    // The watchdog uses these variables by reference, so they must outlive it; the join below sees
    // to that.
    std::condition_variable finished;
    bool done = false;
    std::atomic<bool> timedOut = false;
    std::thread watchdog;
    if (limit) {
        watchdog = std::thread([&, process = info->hProcess] {
            std::unique_lock lock(mutex);
            // The predicate covers a child that finishes before the wait begins and ignores
            // spurious wakeups. False means that the time passed with done still unset.
            if (!finished.wait_for(lock, *limit, [&] { return done; })) {
                timedOut = true;
                TerminateProcess(process, 1);
            }
        });
    }
    std::string output;
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        output.append(buffer, n);
    }
    CloseHandle(readEnd);
    // The watchdog is still active here, so the limit also covers a child that closes its output
    // and runs on.
    WaitForSingleObject(info->hProcess, INFINITE);
    if (watchdog.joinable()) {
        {
            const std::lock_guard lock(mutex);
            done = true;
        }
        finished.notify_all();
        watchdog.join();
    }
    DWORD code = 0;
    GetExitCodeProcess(info->hProcess, &code);
    // Must come after the join, as the watchdog may use the handle until then.
    CloseHandle(info->hProcess);
    // Checked before the exit code, so that the 1 given to TerminateProcess is not reported as the
    // child's own status.
    if (timedOut) {
        return Error{program + ": time limit exceeded", ErrorKind::TimeLimit};
    }
    if (code != 0) {
        return Error{"exit status " + std::to_string(code)};
    }
    return output;
}

// Takes the first field of each line that tasklist prints; a line without fields adds nothing.
Result<std::vector<std::string>> listProcessImageNames()
{
    auto output = runAndCapture("tasklist", {}, {.hideWindow = true});
    if (!output) {
        return output.error();
    }
    std::vector<std::string> names;
    std::size_t start = 0;
    const std::string& text = *output;
    while (start < text.size()) {
        // The size stands in for a missing line break at the end of the text.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        auto fields = splitFields(std::string_view(text).substr(start, end - start));
        if (!fields.empty()) {
            names.push_back(std::move(fields.front()));
        }
        start = end + 1;
    }
    return names;
}

// /F ends the processes by force and /IM selects them by image name. A nonzero exit of taskkill
// becomes an Error.
Status killProcessesByImageName(const std::string& imageName)
{
    auto result = runAndCapture("taskkill", {"/F", "/IM", imageName}, {.hideWindow = true});
    if (!result) {
        return result.error();
    }
    return {};
}

std::optional<std::string> findExecutable(const std::string& name)
{
    const std::wstring wide = widen(name);
    wchar_t found[MAX_PATH];
    // The extension is added when the name has none. The result is the length without the
    // terminator, or the size needed when the buffer is too small, so MAX_PATH or more means that
    // the path did not fit.
    const DWORD length = SearchPathW(nullptr, wide.c_str(), L".exe", MAX_PATH, found, nullptr);
    if (length == 0 || length >= MAX_PATH) {
        return std::nullopt;
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, found, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    std::string path(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, found, static_cast<int>(length), path.data(), size, nullptr,
                        nullptr);
    return path;
}

} // namespace vorn::platform
