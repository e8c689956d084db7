/*
 * Makes the same process-wide changes through the C runtime and the Windows API. Text arrives as
 * UTF-8 and is widened before the environment calls, and standard input is swapped and restored
 * through a pair of C runtime descriptors.
 */
#include "tests/support/process_shim.h"

#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace vorn::test {
namespace {

// Going through u8string makes the path class read the bytes as UTF-8 and not in the process's
// code page.
std::wstring widen(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end())).wstring();
}

} // namespace

void setEnvironment(const std::string& name, const std::optional<std::string>& value)
{
    // Both the C runtime's copy (getenv) and the process's (SearchPathW, children) change.
    const std::wstring wideName = widen(name);
    const std::wstring wideValue = value ? widen(*value) : std::wstring();
    // An empty value makes _wputenv_s remove the variable; a null pointer does so for
    // SetEnvironmentVariableW.
    _wputenv_s(wideName.c_str(), wideValue.c_str());
    SetEnvironmentVariableW(wideName.c_str(), value ? wideValue.c_str() : nullptr);
}

int currentProcessId()
{
    return static_cast<int>(GetCurrentProcessId());
}

std::filesystem::path makeTemporaryFolder()
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    // The array holds 36 characters and the terminator, so sizeof is 37 and the highest index
    // picked is 35, the '9'.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "vorn-test-";
        for (int i = 0; i < 6; ++i) {
            name += letters[pick(random)];
        }
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / name;
        // create_directory returns false when the folder already exists, so a name that is taken
        // leads to another attempt.
        if (std::filesystem::create_directory(folder)) {
            return folder;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

std::pair<int, int> replaceStandardInputWithPipe()
{
    int ends[2];
    // A child that inherited the write end would keep the pipe open and delay the end of input.
    if (_pipe(ends, 4096, _O_BINARY | _O_NOINHERIT) != 0) {
        return {-1, -1};
    }
    const int savedInput = _dup(0);
    _dup2(ends[0], 0);
    _close(ends[0]);
    return {savedInput, ends[1]};
}

void restoreStandardInput(std::pair<int, int> saved)
{
    if (saved.first >= 0) {
        _dup2(saved.first, 0);
        _close(saved.first);
    }
    if (saved.second >= 0) {
        _close(saved.second);
    }
}

} // namespace vorn::test
