/*
 * Puts file content on the disk through POSIX and Linux calls, for one open stream or a list of
 * closed files. flushToDisk and sizeOfOpenFile empty the C library's buffer first, as the kernel
 * knows only what was handed to it. A batch goes through one syncfs of the folder's file system or
 * an fsync of each file, which also stands in where the kernel lacks syncfs. The writeback hints
 * drop their errors.
 */
#include "core/common/file_io.h"
#include "core/platform/file_sync.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::platform {

Status flushToDisk(std::FILE* file, const std::string& path)
{
    // If fflush fails, fsync is not run, so errno still tells of the call that failed.
    if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
        return Error{"fsync " + path + ": " + std::generic_category().message(errno)};
    }
    return {};
}

void startWriteback(std::FILE* file, std::uint64_t offset, std::uint64_t length)
{
    (void)::sync_file_range(::fileno(file), static_cast<off_t>(offset), static_cast<off_t>(length),
                            SYNC_FILE_RANGE_WRITE);
}

void startWritebackOf(const std::filesystem::path& path)
{
    // O_NOFOLLOW makes the open fail when the last element is a link, which is then passed over.
    // The length 0 given below means up to the end of the file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return;
    }
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
}

namespace {

// Up to this many files are flushed one by one: syncfs would also wait for whatever else the file
// system holds unwritten (another program's gigabyte, say).
constexpr std::size_t filesFlushedOneByOne = 64;

Result<std::vector<std::filesystem::path>> flushEach(const std::vector<std::string_view>& files)
{
    std::vector<std::filesystem::path> passedOver;
    for (const std::string_view name : files) {
        const std::filesystem::path file = pathFromUtf8(name);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) {
                continue;
            }
            if (errno == EACCES) {
                passedOver.push_back(file);
                continue;
            }
            return Error{"fsync " + file.string() + ": " + std::generic_category().message(errno)};
        }
        const int flushed = ::fsync(fd);
        // Kept at once, as close may change errno before the message is made.
        const int flushError = errno;
        ::close(fd);
        if (flushed != 0) {
            return Error{"fsync " + file.string() + ": " +
                         std::generic_category().message(flushError)};
        }
    }
    return passedOver;
}

} // namespace

Result<std::vector<std::filesystem::path>> flushBatch(const std::filesystem::path& folder,
                                                      const std::vector<std::string_view>& files)
{
    // 64 names are flushed one by one, 65 go to syncfs; an empty list succeeds without the folder
    // being opened.
    if (files.size() <= filesFlushedOneByOne) {
        return flushEach(files);
    }
    const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) {
        return Error{"syncfs " + folder.string() + ": " + std::generic_category().message(errno)};
    }
    const int synced = ::syncfs(handle);
    const int syncError = errno;
    ::close(handle);
    // syncfs opens none of the listed files, so there is none to report as passed over.
    if (synced == 0) {
        return std::vector<std::filesystem::path>{};
    }
    if (syncError != ENOSYS) {
        return Error{"syncfs " + folder.string() + ": " +
                     std::generic_category().message(syncError)};
    }
    return flushEach(files);
}

Result<std::uint64_t> sizeOfOpenFile(std::FILE* file, const std::string& path)
{
    struct stat status {};
    if (std::fflush(file) != 0 || ::fstat(::fileno(file), &status) != 0) {
        return Error{"stat " + path + ": " + std::generic_category().message(errno)};
    }
    return static_cast<std::uint64_t>(status.st_size);
}

} // namespace vorn::platform
