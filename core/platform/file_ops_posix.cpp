/*
 * Hands the plain file operations straight to std::filesystem, whose error_code forms set or clear
 * `error` themselves. Listing a folder, seeking and identifying a file are built here on
 * directory_iterator, fseeko and lstat. The functions keep no state between calls.
 */
#include "core/platform/file_ops.h"
#include "core/platform/held_file_retry.h"

#include <cstdint>

#include <sys/stat.h>
#include <sys/types.h>

namespace vorn::platform {

namespace fs = std::filesystem;

fs::file_status fileStatus(const fs::path& path, std::error_code& error)
{
    return fs::status(path, error);
}

fs::file_status symlinkStatus(const fs::path& path, std::error_code& error)
{
    return fs::symlink_status(path, error);
}

bool createDirectories(const fs::path& path, std::error_code& error)
{
    return fs::create_directories(path, error);
}

bool removePath(const fs::path& path, std::error_code& error)
{
    return fs::remove(path, error);
}

void renamePath(const fs::path& from, const fs::path& to, std::error_code& error)
{
    fs::rename(from, to, error);
}

std::uintmax_t fileSize(const fs::path& path, std::error_code& error)
{
    // A failure returns the largest uintmax_t, so `error` must be looked at before the size is
    // used.
    return fs::file_size(path, error);
}

void resizeFile(const fs::path& path, std::uintmax_t size, std::error_code& error)
{
    fs::resize_file(path, size, error);
}

fs::path canonicalPath(const fs::path& path, std::error_code& error)
{
    return fs::canonical(path, error);
}

std::vector<FolderEntry> listFolder(const fs::path& folder, std::error_code& error)
{
    std::vector<FolderEntry> entries;
    // A failed open or increment ends the loop with `error` set; entries read before it are still
    // returned.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // A type that cannot be read goes to its own error code, so that it neither ends the
        // listing nor drops the entry.
        std::error_code unknown;
        entries.push_back({it->path().filename(), it->symlink_status(unknown).type()});
    }
    return entries;
}

// A POSIX system lets a file that others have open be renamed, replaced and opened.
bool isHeldByAnotherProgram(const std::error_code& /*error*/)
{
    return false;
}

bool seekFile(std::FILE* file, std::uint64_t offset)
{
    // A 32-bit off_t would cut offsets past 2 GiB, so such a build stops here.
    static_assert(sizeof(off_t) == 8);
    // An offset above INT64_MAX would not fit the signed off_t, so it is refused before the cast.
    return offset <= static_cast<std::uint64_t>(INT64_MAX) &&
           fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

const std::int64_t fileTimeUnitsPerSecond = 1000000000;

std::optional<FileIdentity> identityAt(const fs::path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    const auto units = [](const timespec& time) {
        // Seconds are widened before the multiplication: 2 s and 5 ns give 2000000005.
        return static_cast<std::int64_t>(time.tv_sec) * fileTimeUnitsPerSecond + time.tv_nsec;
    };
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino),
                        static_cast<std::uint64_t>(status.st_size),
                        units(status.st_mtim),
                        units(status.st_ctim),
                        S_ISREG(status.st_mode) ? FileIdentity::Kind::Regular
                                                : FileIdentity::Kind::Other};
}

} // namespace vorn::platform
