#pragma once
// The update window, shown on Qt's offscreen platform, running its pass as a player's start
// would: what the window costs the pass beside the pass alone.

#include "core/common/result.h"

#include <filesystem>
#include <string>

namespace vorn::bench {

// Opens the update window in `folder` (which becomes the working directory) with the list at
// `listUrl`, waits until its pass has ended, and closes it. The error names the status line's
// text when the pass did not end in step.
Status runPassInWindow(const std::filesystem::path& folder, const std::string& listUrl);

} // namespace vorn::bench
