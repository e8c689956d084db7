#include "core/platform/file_sync.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::platform {

Status flushToDisk(std::FILE* file, const std::string& path)
{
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

Result<std::vector<std::filesystem::path>>
flushBatch(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files)
{
    const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) {
        return Error{"syncfs " + folder.string() + ": " + std::generic_category().message(errno)};
    }
    const int synced = ::syncfs(handle);
    const int syncError = errno;
    ::close(handle);
    std::vector<std::filesystem::path> passedOver;
    if (synced == 0) {
        return passedOver;
    }
    if (syncError != ENOSYS) {
        return Error{"syncfs " + folder.string() + ": " +
                     std::generic_category().message(syncError)};
    }
    for (const std::filesystem::path& file : files) {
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
        const int flushError = errno;
        ::close(fd);
        if (flushed != 0) {
            return Error{"fsync " + file.string() + ": " +
                         std::generic_category().message(flushError)};
        }
    }
    return passedOver;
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
