#include "core/platform/file_sync.h"

#include <cerrno>
#include <set>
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

namespace {

Status failure(const std::filesystem::path& path)
{
    return Error{"fsync " + path.string() + ": " + std::generic_category().message(errno)};
}

} // namespace

Status flushFilesToDisk(const std::vector<std::filesystem::path>& files)
{
    std::set<dev_t> flushed;
    for (const std::filesystem::path& path : files) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return failure(path);
        }
        struct stat about {};
        bool ok = ::fstat(fd, &about) == 0;
#ifdef __linux__
        if (ok && !flushed.contains(about.st_dev)) {
            ok = ::syncfs(fd) == 0;
            flushed.insert(about.st_dev);
        }
#else
        ok = ok && ::fsync(fd) == 0;
#endif
        const int saved = errno;
        ::close(fd);
        if (!ok) {
            errno = saved;
            return failure(path);
        }
    }
    return {};
}

} // namespace vorn::platform
