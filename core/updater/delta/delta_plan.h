#pragma once

#include "core/updater/delta/chunk_index.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vorn {

// A chunk of the wanted file and where its bytes come from.
struct ChunkSource {
    std::uint64_t offset = 0; // in the wanted file
    std::uint32_t length = 0;
    // In a local file, when that holds a chunk with the same digest; fetched otherwise.
    std::optional<std::uint64_t> localOffset;
    // Which local file: 0 the older version of the wanted file, 1 on the seeds in their order.
    std::size_t file = 0;
    // Already in its place in the file being assembled (a patch cut earlier): neither copied nor
    // fetched.
    bool inPlace = false;
};

// Bytes of the wanted file to fetch: "Range: bytes=<first>-<first + length - 1>".
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t length = 0;

    bool operator==(const ByteRange&) const = default;
};

// From `from` on, the first of the ascending `ranges` that ends after `at`: the cursor of a walk
// through a file in order beside them.
inline std::size_t firstEndingAfter(const std::vector<ByteRange>& ranges, std::size_t from,
                                    std::uint64_t at)
{
    while (from < ranges.size() && ranges[from].first + ranges[from].length <= at) {
        ++from;
    }
    return from;
}

// How a file is patched: every chunk of its index, in order (a chunk the local file lacks in its
// sub-chunks, where their records are known), and the ranges to fetch for those the local file
// lacks, neighbours merged into one.
struct DeltaPlan {
    std::vector<ChunkSource> chunks;
    std::vector<ByteRange> fetches; // ascending, none adjacent to another
    // Stretches of chunks to fetch that a cut patch wrote in their places already (ascending):
    // taken from there, not fetched again.
    std::vector<ByteRange> arrived;
    std::uint64_t keptBytes = 0;  // already in place, whole chunks and arrived stretches
    std::uint64_t localBytes = 0; // copied from the local file and the seeds
    std::uint64_t fetchBytes = 0; // to fetch: the ranges' lengths
};

// A chunk of the wanted file that another local file holds, its bytes checked against the
// wanted digest (seed_lookup.h): which of the seeds, and where in it.
struct SeedChunk {
    std::size_t file = 0;
    std::uint64_t offset = 0;
};

// A sub-chunk of a local file (chunk_index.h), and where it starts there; `file` as
// ChunkSource::file gives it.
struct LocalSubChunk {
    std::uint64_t offset = 0;
    SubChunkRecord record;
    std::size_t file = 0;
};

// What a ranged request costs beyond the bytes of its range: the request's and the response's
// headers (about 200 and 300 bytes with curl and nginx) and their TCP segments.
inline constexpr std::uint64_t rangeRequestCost = 512;

// The plan that builds the file of `wanted` from the chunks already in place (`inPlace`, by the
// position of the chunk in wanted.chunks; missing entries are false), the chunks of a local file
// (`local`, cut with wanted.params, in order) and fetched ranges. A chunk found more than once
// locally is copied from its first place. A chunk the local file lacks whose sub-chunks
// wanted.subChunks gives is planned by those: each copied from the sub-chunk of `localPieces`
// with its length and digest, or fetched. A chunk neither in place nor in the local file that
// `seeds` gives (by position in wanted.chunks) is copied from that seed before its sub-chunks are
// looked for. Of what is to fetch, the bytes within `arrived` (ascending, disjoint stretches a
// cut patch wrote in place) are not fetched.
DeltaPlan planDelta(const ChunkIndex& wanted, const std::vector<ChunkRecord>& local,
                    const std::vector<bool>& inPlace = {},
                    const std::vector<ByteRange>& arrived = {},
                    const std::vector<LocalSubChunk>& localPieces = {},
                    const std::vector<std::optional<SeedChunk>>& seeds = {});

// Merges neighbouring ranges of the plan whose gap costs fewer bytes than another request
// (`requestCost`), the gap then fetched too in place of copied. A gap with bytes a cut patch
// left in place is not merged over.
void mergeCheapGaps(DeltaPlan& plan, std::uint64_t requestCost = rangeRequestCost);

// What fetching the plan's ranges costs in bytes: theirs and each request's.
std::uint64_t fetchCost(const DeltaPlan& plan, std::uint64_t requestCost = rangeRequestCost);

} // namespace vorn
