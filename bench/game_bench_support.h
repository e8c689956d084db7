#pragma once
// What game_bench adds to pass_bench_support.h: reference tools run side by side and the page
// cache dropped.

#include <string>
#include <vector>

namespace vorn::bench {

// Starts every command at once (standard output and error discarded) and waits for all of them;
// true when each one exits with 0.
bool runTogether(const std::vector<std::vector<std::string>>& commands);

// Writes dirty pages out and drops the page cache, dentries and inodes, so the next reads come
// from the disk. False when the system refuses it (it needs root).
bool dropPageCache();

} // namespace vorn::bench
