#pragma once

#include "core/common/result.h"

#include <cstdint>
#include <filesystem>

namespace vorn::platform {

// The bytes this process may still write on the volume that holds the folder `folder`: statvfs's
// blocks available to unprivileged users times their size, or GetDiskFreeSpaceExW's bytes free to
// the caller (disk quotas counted). A relative folder is taken against the working directory.
// Error: "statvfs <folder>: …" or "GetDiskFreeSpaceExW <folder>: <the system's message>".
Result<std::uint64_t> freeSpaceOf(const std::filesystem::path& folder);

} // namespace vorn::platform
