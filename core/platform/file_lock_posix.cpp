#include "core/platform/file_lock.h"
#include "core/platform/file_ops.h"

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn::platform {
namespace {

// Replacing what stands at the name, and finding the name taken by another holder's new file,
// each cost a try; more than a few means something keeps changing it.
constexpr int maxTries = 4;

std::string errorText(const char* what, const std::filesystem::path& path, int error)
{
    return std::string(what) + " " + path.string() + ": " + std::generic_category().message(error);
}

// Opens the lock file, never through a link and never waiting (a FIFO at the name would block).
int openLockFile(const std::filesystem::path& path)
{
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | flags, 0644);
    if (fd < 0 && errno == EACCES) {
        // A lock file without write permission still takes a lock.
        const int createError = errno;
        fd = ::open(path.c_str(), O_RDONLY | flags);
        if (fd < 0 && errno == ENOENT) {
            errno = createError;
        }
    }
    return fd;
}

// Removes what is at the name when it is not a regular file: a link (never what it leads to), an
// empty folder, a FIFO, a socket, a device. False when there is nothing to remove or it stays.
bool removeOddObject(const std::filesystem::path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) {
        return false;
    }
    return (S_ISDIR(status.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) == 0;
}

} // namespace

FileLock::FileLock(const std::filesystem::path& path)
{
    for (int tries = 0; tries < maxTries; ++tries) {
        const int fd = openLockFile(path);
        if (fd < 0) {
            const int error = errno;
            if ((error == ELOOP || error == EISDIR || error == ENXIO || error == EMLINK) &&
                removeOddObject(path)) {
                continue;
            }
            if (error == EACCES || error == EROFS || error == EPERM) {
                struct stat status {};
                if (::lstat(path.c_str(), &status) != 0) {
                    outcome = State::FolderReadOnly;
                }
            }
            why = errorText("open", path, error);
            return;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            if (removeOddObject(path)) {
                continue;
            }
            why = "open " + path.string() + ": not a regular file";
            return;
        }
        // flock belongs to the open file, not to the process: a second open in this process is
        // refused as well, and the lock goes with the last descriptor.
        int locked = 0;
        do {
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                outcome = State::Busy;
            } else {
                why = errorText("flock", path, error);
            }
            return;
        }
        // Another holder may have replaced the file between the open and the lock: the hold
        // counts only while the name still leads to the file locked.
        const auto named = identityAt(path);
        if (!named || named->volume != static_cast<std::uint64_t>(opened.st_dev) ||
            named->file != static_cast<std::uint64_t>(opened.st_ino)) {
            ::close(fd);
            continue;
        }
        handle = fd;
        outcome = State::Held;
        return;
    }
    why = "open " + path.string() + ": the lock file kept changing";
}

FileLock::~FileLock()
{
    if (handle >= 0) {
        ::close(static_cast<int>(handle));
    }
}

} // namespace vorn::platform
