#pragma once

#include "core/common/result.h"
#include "core/updater/delta/delta_plan.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace vorn {

// Where one stretch of the new file comes from while a patch assembles it in its staging file.
// Bytes of a local file (ChunkSource::file: 0 the older version, then the seeds), copied from
// `from`:
struct LocalSpan {
    std::uint64_t from = 0;
    std::uint64_t length = 0;
    std::size_t file = 0;

    bool operator==(const LocalSpan&) const = default;
};
// Bytes that fetched range `range` (an index into DeltaPlan::fetches) writes at `at` of the
// staging file; they are read back once that range has arrived:
struct FetchedSpan {
    std::uint64_t at = 0;
    std::uint64_t length = 0;
    std::size_t range = 0;

    bool operator==(const FetchedSpan&) const = default;
};
// Bytes a cut patch left in their place at `at` of the staging file: chunks checked against the
// index, or stretches of chunks its arrival map vouches for (arrival_map.h):
struct KeptSpan {
    std::uint64_t at = 0;
    std::uint64_t length = 0;

    bool operator==(const KeptSpan&) const = default;
};
using AssemblySource = std::variant<LocalSpan, FetchedSpan, KeptSpan>;

// The sources of the new file in order, neighbouring chunks of one kind (and, for a local span,
// one place) merged up to `maxSpan` bytes: unchanged stretches of a pack are runs of chunks.
std::vector<AssemblySource> assemblySources(const DeltaPlan& plan, std::uint64_t maxSpan);

// What an assembly reads and writes.
struct AssemblyFiles {
    std::filesystem::path local;   // the older version of the file
    std::filesystem::path staging; // the patch's staging file, of the new file's size
    std::string target;            // names the file in errors
    // Other files of the game folder that chunks are copied from (LocalSpan::file 1 on). A file
    // is opened only when a span is copied from it: a new file has no older version.
    std::vector<std::filesystem::path> seeds{};
};

// Puts the new file together in its staging file in order, writing every source through a
// hashing writer, which hashes on its helper thread while this one reads and writes and hands
// what it wrote to the disk as it goes. The digest it returns is the new file's, so no second
// reading is needed to verify it. `awaitRange(r)` blocks until range r has arrived and returns
// false when the assembly is to stop; `stop` is also looked at between sources. Blocks; runs off
// the transfer loop's thread. Errors: kind Disk for a file that cannot be read or written,
// Cancelled when stopped.
Result<std::string> assemblePatch(const std::vector<AssemblySource>& sources,
                                  const AssemblyFiles& files,
                                  const std::function<bool(std::size_t)>& awaitRange,
                                  const std::atomic<bool>& stop);

} // namespace vorn
