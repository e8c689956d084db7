#pragma once

#include "core/common/result.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vorn::platform {

// Writes `file` in one step, so that after a crash or a power cut it is either the old file or
// the whole new one: `write` fills "<file>.new", made anew (whatever a killed process left there,
// a link too, is not written through), which is put on disk and renamed over `file`. `write`
// returns 0, or the errno of the write that failed. On failure the temporary file is removed and
// the error (kind Disk) is "yazma hatası: <what failed>".
Status writeInOneStep(const std::filesystem::path& file,
                      const std::function<int(std::FILE* out)>& write);

// A file the launcher keeps, read back whole: its bytes and its modification time (in
// fileTimeUnitsPerSecond). None when it is missing, not a regular file (a link is not followed),
// longer than `maxBytes` or cannot be read.
struct KeptFile {
    std::string bytes;
    std::int64_t modified = 0;
};
std::optional<KeptFile> readKeptFile(const std::filesystem::path& file, std::uint64_t maxBytes);

} // namespace vorn::platform
