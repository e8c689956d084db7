#include "core/platform/file_lock.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vorn::platform {

FileLock::FileLock(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        why = "open " + path.string() + ": " + std::generic_category().message(errno);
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
            why = "flock " + path.string() + ": " + std::generic_category().message(error);
        }
        return;
    }
    handle = fd;
    outcome = State::Held;
}

FileLock::~FileLock()
{
    if (handle >= 0) {
        ::close(static_cast<int>(handle));
    }
}

} // namespace vorn::platform
