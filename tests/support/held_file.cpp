/*
 * Holds a file open from a child process and keeps in step with it through marker files beside
 * that file: the constructor waits for ".held", and release() writes ".release" and then collects
 * the exit status.
 */
#include "tests/support/held_file.h"

#include "tests/support/fake_game.h"

#include <fstream>
#include <system_error>
#include <vector>

namespace vorn::test {

namespace fs = std::filesystem;

HeldFile::HeldFile(const fs::path& file, const std::string& mode, std::optional<int> seconds)
    : file(file)
{
#ifdef _WIN32
    const std::string program = "file_holder.exe";
#else
    const std::string program = "file_holder";
#endif
    std::error_code error;
    // A second holder in the same working folder reuses the program already copied there.
    fs::copy_file(VORN_FILE_HOLDER, program, fs::copy_options::skip_existing, error);
    std::vector<std::string> arguments = {file.generic_string(), mode};
    if (seconds) {
        arguments.push_back(std::to_string(*seconds));
    }
    // A path Windows and POSIX read alike.
    auto started = platform::startProcess("./" + program, arguments);
    if (!started) {
        return;
    }
    holder = *started;
    fs::path held = file;
    held += ".held";
    if (!waitForFile(held)) {
        release();
    }
}

HeldFile::~HeldFile()
{
    release();
}

bool HeldFile::release()
{
    if (!holder) {
        return false;
    }
    fs::path marker = file;
    marker += ".release";
    // Written before the wait, which would otherwise last until the holder's own time runs out.
    std::ofstream(marker).put('\n');
    const auto ended = platform::waitForProcess(*holder);
    // Makes a later call, such as the destructor's, return false at once.
    holder.reset();
    return ended.ok() && *ended == 0;
}

} // namespace vorn::test
