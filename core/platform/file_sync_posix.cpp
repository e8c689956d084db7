#include "core/platform/file_sync.h"

#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace vorn::platform {

Status flushToDisk(std::FILE* file, const std::string& path)
{
    if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
        return Error{"fsync " + path + ": " + std::generic_category().message(errno)};
    }
    return {};
}

} // namespace vorn::platform
