#pragma once
// What game_bench adds to pass_bench_support.h: a pass with a configuration of the caller's,
// reference tools run side by side, the page cache dropped, and a pass's peak memory against a
// goal of the caller's.

#include "core/common/result.h"
#include "core/launcher/config.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vorn::bench {

// One pass in `folder` (which becomes the working directory) with `config` in force; its
// Server.FilelistURL names the list. Trusts VORN_BENCH_CA as runPass does.
Status runPassWithConfig(const std::filesystem::path& folder, LauncherConfig config);

// Starts every command at once (standard output and error discarded) and waits for all of them;
// true when each one exits with 0.
bool runTogether(const std::vector<std::vector<std::string>>& commands);

// Writes dirty pages out and drops the page cache, dentries and inodes, so the next reads come
// from the disk. False when the system refuses it (it needs root).
bool dropPageCache();

// Prints the peak memory of a pass against `listUrl` into an empty folder below `workDir`, above
// that of the same program left idle, against a goal of at most `goalMiB`. Uses the children of
// printPassPeak, so the program's main calls runMemoryChild first.
void printPassPeakWithGoal(const char* label, const std::filesystem::path& workDir,
                           const std::string& listUrl, double goalMiB);

} // namespace vorn::bench
