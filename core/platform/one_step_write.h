#pragma once

#include "core/common/result.h"

#include <cstdio>
#include <filesystem>
#include <functional>

namespace vorn::platform {

// Writes `file` in one step, so that after a crash or a power cut it is either the old file or
// the whole new one: `write` fills "<file>.new", made anew (whatever a killed process left there,
// a link too, is not written through), which is put on disk and renamed over `file`. `write`
// returns 0, or the errno of the write that failed. On failure the temporary file is removed and
// the error (kind Disk) is "yazma hatası: <what failed>".
Status writeInOneStep(const std::filesystem::path& file,
                      const std::function<int(std::FILE* out)>& write);

} // namespace vorn::platform
