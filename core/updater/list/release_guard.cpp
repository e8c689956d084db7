/*
 * Keeps a release number that only moves up: acceptRelease reads the stored one, refuses anything
 * lower, and stores anything higher. Reading and writing report no errors to it, so a lost or
 * unreadable number weakens the comparison but does not stop an update. The file name is relative,
 * so the working directory decides which folder is guarded.
 */
#include "core/updater/list/release_guard.h"

#include "core/common/file_io.h"
#include "core/common/log.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// At most 19 digits and a line end; a link is not followed.
std::int64_t keptRelease()
{
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(releaseFileName, error))) {
        return 0;
    }
    std::FILE* file = openFile(std::string(releaseFileName), "rb");
    if (file == nullptr) {
        return 0;
    }
    char text[32];
    const std::size_t got = std::fread(text, 1, sizeof text, file);
    std::fclose(file);
    std::size_t length = got;
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) {
        --length;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text, text + length, value);
    // The digits must fill everything left after the line ends are stripped: "12\n" gives 12,
    // while "12 \n", "+12", an empty file or a number too large for 64 bits gives 0.
    if (ec != std::errc() || end != text + length || length == 0 || value < 0) {
        return 0;
    }
    return value;
}

void keepRelease(std::int64_t release)
{
    const std::string temporary = std::string(releaseFileName) + ".new";
    const std::string text = std::to_string(release) + "\n";
    std::error_code error;
    // A leftover from an interrupted write is removed, since the "x" mode below refuses an
    // existing name. A link or directory there is left alone, so creation fails and the old number
    // stays.
    if (fs::is_regular_file(fs::symlink_status(temporary, error))) {
        fs::remove(temporary, error);
    }
    std::FILE* file = openFile(temporary, "wbx");
    if (file == nullptr) {
        logLine("release number not kept: cannot create " + temporary);
        return;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Closing flushes buffered bytes and can fail by itself, so it is checked before the rename
    // replaces the good file.
    const bool closed = std::fclose(file) == 0;
    if (written && closed) {
        // This also resets `error`, which the earlier calls may have set, so the test below sees
        // the rename's result.
        fs::rename(temporary, releaseFileName, error);
    }
    if (!written || !closed || error) {
        fs::remove(temporary, error);
        logLine("release number not kept: cannot write " + std::string(releaseFileName));
    }
}

} // namespace

Status acceptRelease(std::int64_t release)
{
    const std::int64_t kept = keptRelease();
    if (release < kept) {
        return Error{"filelist reddedildi: eski bir yayın (" + std::to_string(release) +
                         "; bu klasörde kabul edilen son yayın " + std::to_string(kept) + ")",
                     ErrorKind::Signature};
    }
    // An equal number is accepted without a write, so repeated passes over one release leave the
    // file untouched. With 7 kept, 0 is refused like any lower number.
    if (release > kept) {
        keepRelease(release);
    }
    return {};
}

} // namespace vorn
