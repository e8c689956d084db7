/*
 * Decides where the bytes of a wanted file come from, chunk by chunk, and which ranges must be
 * downloaded. planDelta builds hash tables over the local chunks and sub-chunks, then walks the
 * index once with a running offset, so its ranges come out ascending. mergeCheapGaps may then edit
 * that plan, giving up small copies to save requests, and fetchCost prices the result. The plan's
 * byte counters are updated together with its chunks and ranges, so a change to one needs the
 * matching change to the other.
 */
#include "core/updater/delta/delta_plan.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace vorn {
namespace {

// Digest and length are compared together, so a hit can be copied with the wanted chunk's own
// length.
struct DigestKey {
    std::array<unsigned char, 32> digest;
    std::uint32_t length;

    bool operator==(const DigestKey&) const = default;
};

struct DigestKeyHash {
    std::size_t operator()(const DigestKey& key) const
    {
        // The digest is already uniform: its first bytes are a good hash.
        std::size_t value = 0;
        std::memcpy(&value, key.digest.data(), sizeof value);
        return value ^ key.length;
    }
};

struct PieceKey {
    std::array<unsigned char, 8> digest;
    std::uint16_t length;

    bool operator==(const PieceKey&) const = default;
};

struct PieceKeyHash {
    std::size_t operator()(const PieceKey& key) const
    {
        std::size_t value = 0;
        // The bound keeps the copy inside the 8 digest bytes whatever the width of size_t. A
        // narrower one hashes part of the digest, and equality still compares it whole.
        std::memcpy(&value, key.digest.data(), std::min(sizeof value, key.digest.size()));
        return value ^ key.length;
    }
};

} // namespace

DeltaPlan planDelta(const ChunkIndex& wanted, const std::vector<ChunkRecord>& local,
                    const std::vector<bool>& inPlace, const std::vector<ByteRange>& arrived,
                    const std::vector<LocalSubChunk>& localPieces,
                    const std::vector<std::optional<SeedChunk>>& seeds)
{
    // The values point into localPieces, which stays unchanged for the length of this call.
    std::unordered_map<PieceKey, const LocalSubChunk*, PieceKeyHash> foundPieces;
    foundPieces.reserve(localPieces.size());
    for (const LocalSubChunk& piece : localPieces) {
        foundPieces.try_emplace(PieceKey{piece.record.digest, piece.record.length}, &piece);
    }
    std::unordered_map<DigestKey, std::uint64_t, DigestKeyHash> found;
    found.reserve(local.size());
    std::uint64_t offset = 0;
    for (const ChunkRecord& chunk : local) {
        // A repeated chunk keeps its first offset, while the running offset still moves past the
        // repeat. With lengths 100, 50, 100 and the first and last chunks equal, the lookup gives
        // 0, not 150.
        found.try_emplace(DigestKey{chunk.digest, chunk.length}, offset);
        offset += chunk.length;
    }

    DeltaPlan plan;
    plan.chunks.reserve(wanted.chunks.size());
    // Grows the last range when the new one starts at its end: {0, 100} followed by 100, 50
    // becomes {0, 150}. Only the last range is looked at, so callers must append in ascending
    // order.
    const auto append = [](std::vector<ByteRange>& to, std::uint64_t first, std::uint64_t length) {
        if (!to.empty() && to.back().first + to.back().length == first) {
            to.back().length += length;
        } else {
            to.push_back({first, length});
        }
    };
    // The chunk at [first, end) to fetch, less what arrived of it.
    std::size_t a = 0;
    const auto fetchChunk = [&](std::uint64_t first, std::uint64_t end) {
        // The cursor is shared by successive calls and moves forward only, which works because
        // chunks are visited in file order. The loop below uses its own index, since a stretch
        // reaching past this chunk is needed again for the next one.
        a = firstEndingAfter(arrived, a, first);
        for (std::size_t k = a; k < arrived.size() && arrived[k].first < end; ++k) {
            const std::uint64_t from = std::max(arrived[k].first, first);
            const std::uint64_t to = std::min(arrived[k].first + arrived[k].length, end);
            // For a chunk at [100, 200) with {120, 30} arrived, this fetches {100, 20}, keeps
            // {120, 30}, and the tail after the loop fetches {150, 50}: 70 bytes to fetch and 30
            // kept.
            if (from > first) {
                append(plan.fetches, first, from - first);
                plan.fetchBytes += from - first;
            }
            append(plan.arrived, from, to - from);
            plan.keptBytes += to - from;
            first = to;
        }
        if (first < end) {
            append(plan.fetches, first, end - first);
            plan.fetchBytes += end - first;
        }
    };
    offset = 0;
    for (std::size_t i = 0; i < wanted.chunks.size(); ++i) {
        const ChunkRecord& chunk = wanted.chunks[i];
        ChunkSource source{offset, chunk.length, std::nullopt};
        // The sources are tried from cheapest to dearest: in place, the older version, a seed,
        // sub-chunks, then a plain fetch. The first that fits wins, so a chunk's bytes are counted
        // under one source.
        if (i < inPlace.size() && inPlace[i]) {
            source.inPlace = true;
            plan.keptBytes += chunk.length;
        } else if (const auto at = found.find(DigestKey{chunk.digest, chunk.length});
                   at != found.end()) {
            source.localOffset = at->second;
            plan.localBytes += chunk.length;
        } else if (i < seeds.size() && seeds[i]) {
            source.localOffset = seeds[i]->offset;
            // Seeds are numbered from 0 in their own list, but file 0 means the older version
            // here, hence the shift by one.
            source.file = seeds[i]->file + 1;
            plan.localBytes += chunk.length;
        } else if (!foundPieces.empty() && i < wanted.subChunks.size() &&
                   !wanted.subChunks[i].empty()) {
            std::uint64_t at = offset;
            for (const SubChunkRecord& piece : wanted.subChunks[i]) {
                ChunkSource part{at, piece.length, std::nullopt};
                if (const auto from = foundPieces.find(PieceKey{piece.digest, piece.length});
                    from != foundPieces.end()) {
                    part.localOffset = from->second->offset;
                    // Taken as it is, because a LocalSubChunk already numbers its file the way
                    // ChunkSource does.
                    part.file = from->second->file;
                    plan.localBytes += piece.length;
                } else {
                    fetchChunk(at, at + piece.length);
                }
                plan.chunks.push_back(part);
                at += piece.length;
            }
            offset += chunk.length;
            // The pieces stand in for the chunk, so the whole-chunk entry below must be skipped.
            // From here on, positions in plan.chunks may differ from those in wanted.chunks.
            continue;
        } else {
            fetchChunk(offset, offset + chunk.length);
        }
        plan.chunks.push_back(source);
        offset += chunk.length;
    }
    return plan;
}

void mergeCheapGaps(DeltaPlan& plan, std::uint64_t requestCost)
{
    if (plan.fetches.size() < 2) {
        return;
    }
    std::vector<ByteRange> merged{plan.fetches.front()};
    std::size_t c = 0; // the first chunk that may lie in the gap at hand
    std::size_t a = 0; // likewise of the arrived stretches
    for (std::size_t r = 1; r < plan.fetches.size(); ++r) {
        ByteRange& last = merged.back();
        const std::uint64_t gapFirst = last.first + last.length;
        const std::uint64_t gapEnd = plan.fetches[r].first;
        while (c < plan.chunks.size() &&
               plan.chunks[c].offset + plan.chunks[c].length <= gapFirst) {
            ++c;
        }
        a = firstEndingAfter(plan.arrived, a, gapFirst);
        // Only copied chunks lie wholly in the gap: fetched ones would be in a range, and a gap
        // begins and ends where a range does.
        std::size_t end = c;
        // A gap exactly as large as the request cost stays a gap, since merging would gain
        // nothing.
        bool copiedOnly = gapEnd - gapFirst < requestCost &&
                          (a >= plan.arrived.size() || plan.arrived[a].first >= gapEnd);
        for (; copiedOnly && end < plan.chunks.size() && plan.chunks[end].offset < gapEnd; ++end) {
            const ChunkSource& chunk = plan.chunks[end];
            copiedOnly = chunk.localOffset && !chunk.inPlace && chunk.offset >= gapFirst &&
                         chunk.offset + chunk.length <= gapEnd;
        }
        if (!copiedOnly) {
            merged.push_back(plan.fetches[r]);
            continue;
        }
        for (std::size_t k = c; k < end; ++k) {
            // Without a local offset the chunk counts as fetched, and assemblySources then looks
            // for its bytes in the widened range.
            plan.chunks[k].localOffset.reset();
        }
        plan.localBytes -= gapEnd - gapFirst;
        plan.fetchBytes += gapEnd - gapFirst;
        // With a cost of 512, {0, 1000} and {1300, 700} leave a gap of 300 and become {0, 2000}.
        // The next round measures its gap from this new end, so a run of ranges can collapse into
        // one.
        last.length += gapEnd - gapFirst + plan.fetches[r].length;
    }
    plan.fetches = std::move(merged);
}

std::uint64_t fetchCost(const DeltaPlan& plan, std::uint64_t requestCost)
{
    // In that example the cost falls from 1700 + 2 * 512 = 2724 to 2000 + 512 = 2512.
    return plan.fetchBytes + plan.fetches.size() * requestCost;
}

} // namespace vorn
