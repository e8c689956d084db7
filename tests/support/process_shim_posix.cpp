/*
 * Makes the process-wide changes through POSIX calls. Replacing standard input hands back two
 * descriptors that the caller keeps and later gives to the restoring function, which closes both.
 */
#include "tests/support/process_shim.h"

#include <cstdlib>
#include <stdexcept>

#include <unistd.h>

namespace vorn::test {

void setEnvironment(const std::string& name, const std::optional<std::string>& value)
{
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

int currentProcessId()
{
    return static_cast<int>(getpid());
}

std::filesystem::path makeTemporaryFolder()
{
    // mkdtemp replaces the six X's in place, so the string must be writable and afterwards holds
    // the folder's real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

std::pair<int, int> replaceStandardInputWithPipe()
{
    int ends[2];
    if (pipe(ends) != 0) {
        return {-1, -1};
    }
    const int savedInput = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    // Descriptor 0 now refers to the read end, so this extra one is not needed.
    close(ends[0]);
    return {savedInput, ends[1]};
}

void restoreStandardInput(std::pair<int, int> saved)
{
    if (saved.first >= 0) {
        dup2(saved.first, STDIN_FILENO);
        close(saved.first);
    }
    if (saved.second >= 0) {
        close(saved.second);
    }
}

} // namespace vorn::test
