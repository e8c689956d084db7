// A stand-in for an external tool on Windows, where FakeTools cannot use shell scripts. Copied
// into the tools folder as "<name>.exe", it either
// - runs "<name>.sh" beside itself when that exists, understanding only the lines the tests
//   write: `printf 'text' > "$N"`, `exit N`, `if read answer; then exit 1; fi` and
//   `exec /bin/sleep N` (any other line ends it with status 127); or
// - records its start: appends each argument as one line to "<name>.args", then one line to
//   "<name>.calls".
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

namespace {

std::string utf8(const wchar_t* text)
{
    const std::u8string bytes = std::filesystem::path(text).u8string();
    return {bytes.begin(), bytes.end()};
}

void append(const std::filesystem::path& file, const std::string& text)
{
    if (std::FILE* out = _wfopen(file.c_str(), L"ab")) {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
}

// Whether a whole line arrives on standard input before its end.
bool lineOnStandardInput()
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char c = 0;
    DWORD got = 0;
    while (input != nullptr && input != INVALID_HANDLE_VALUE &&
           ReadFile(input, &c, 1, &got, nullptr) && got == 1) {
        if (c == '\n') {
            return true;
        }
    }
    return false;
}

int runScript(const std::filesystem::path& script, int argc, wchar_t** argv)
{
    std::ifstream in(script, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command.empty()) {
            continue;
        }
        if (command == "exit") {
            int status = 0;
            words >> status;
            return status;
        }
        if (line == "if read answer; then exit 1; fi") {
            if (lineOnStandardInput()) {
                return 1;
            }
            continue;
        }
        std::size_t quoteEnd = 0;
        if (command == "printf" && line.starts_with("printf '") &&
            (quoteEnd = line.find('\'', 8)) != std::string::npos &&
            line.compare(quoteEnd, 6, "' > \"$") == 0 && line.ends_with("\"")) {
            const int index = std::stoi(line.substr(quoteEnd + 6));
            if (index < argc) {
                std::ofstream(std::filesystem::path(argv[index]), std::ios::binary)
                    << line.substr(8, quoteEnd - 8);
            }
            continue;
        }
        if (line.starts_with("exec /bin/sleep ")) {
            Sleep(static_cast<DWORD>(std::stoi(line.substr(16)) * 1000));
            return 0;
        }
        return 127;
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    wchar_t own[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
    const std::filesystem::path self(std::wstring(own, length));
    const std::wstring base = (self.parent_path() / self.stem()).wstring();
    if (std::filesystem::exists(base + L".sh")) {
        return runScript(base + L".sh", argc, argv);
    }
    std::string lines;
    for (int i = 1; i < argc; ++i) {
        lines += utf8(argv[i]) + "\n";
    }
    if (!lines.empty()) {
        append(base + L".args", lines);
    }
    append(base + L".calls", "started\n");
    return 0;
}
