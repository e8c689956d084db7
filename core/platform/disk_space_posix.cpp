/*
 * Asks statvfs about the folder's volume and turns the answer into bytes, or a failure into a Disk
 * error.
 */
#include "core/common/file_io.h"
#include "core/platform/disk_space.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <sys/statvfs.h>

namespace vorn::platform {

Result<std::uint64_t> freeSpaceOf(const std::filesystem::path& folder)
{
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) != 0) {
        return Error{"statvfs " + pathToUtf8(folder) + ": " +
                         std::generic_category().message(errno),
                     ErrorKind::Disk};
    }
    // f_bavail counts units of f_frsize, not of f_bsize: 1000 units of 4096 give 4096000 bytes.
    return static_cast<std::uint64_t>(volume.f_bavail) *
           static_cast<std::uint64_t>(volume.f_frsize);
}

} // namespace vorn::platform
