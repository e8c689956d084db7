#pragma once

#include "core/updater/delta/chunk_index.h"
#include "core/updater/delta/delta_plan.h"
#include "core/updater/delta/index_store.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The chunks a patch copies from other files of the game folder.
struct Seeds {
    std::vector<std::string> paths;               // the files copied from, as the store names them
    std::vector<std::optional<SeedChunk>> chunks; // by position in the wanted index
    std::uint64_t bytes = 0;                      // of the chunks found
};

// For every chunk of `wanted` that `local` (the chunks of the target's own older version, maybe
// none) lacks, a chunk of the same length and digest that a kept index of another file names. A
// chunk counts only once its bytes, read from that file now, have the wanted digest: a file
// changed since its index was kept gives only what it still holds. Files are read only where
// their path stays inside the working directory and names a regular file (a link is not
// followed); the target's own entry is passed over. Blocks; nothing when `stop` is set.
Seeds findSeeds(const ChunkIndex& wanted, const std::vector<ChunkRecord>& local,
                const IndexStore& store, std::string_view target, const std::atomic<bool>& stop);

// The sub-chunks (cut with wanted.subParams, which must be set) of the chunks of seed files that
// lie between the seed chunks found around a wanted chunk that neither `local` nor a seed holds:
// where a pack was renamed and changed, the older version of a changed chunk lies there. Their
// file is given as ChunkSource::file gives it (1 on). Nothing when `stop` is set.
std::vector<LocalSubChunk> seedSubChunks(const ChunkIndex& wanted,
                                         const std::vector<ChunkRecord>& local, const Seeds& seeds,
                                         const IndexStore& store, const std::atomic<bool>& stop);

} // namespace vorn
