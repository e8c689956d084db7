#include "core/updater/delta/delta_plan.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace vorn {
namespace {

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

} // namespace

DeltaPlan planDelta(const ChunkIndex& wanted, const std::vector<ChunkRecord>& local,
                    const std::vector<bool>& inPlace, const std::vector<ByteRange>& arrived)
{
    std::unordered_map<DigestKey, std::uint64_t, DigestKeyHash> found;
    found.reserve(local.size());
    std::uint64_t offset = 0;
    for (const ChunkRecord& chunk : local) {
        found.try_emplace(DigestKey{chunk.digest, chunk.length}, offset);
        offset += chunk.length;
    }

    DeltaPlan plan;
    plan.chunks.reserve(wanted.chunks.size());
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
        while (a < arrived.size() && arrived[a].first + arrived[a].length <= first) {
            ++a;
        }
        for (std::size_t k = a; k < arrived.size() && arrived[k].first < end; ++k) {
            const std::uint64_t from = std::max(arrived[k].first, first);
            const std::uint64_t to = std::min(arrived[k].first + arrived[k].length, end);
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
        if (i < inPlace.size() && inPlace[i]) {
            source.inPlace = true;
            plan.keptBytes += chunk.length;
        } else if (const auto at = found.find(DigestKey{chunk.digest, chunk.length});
                   at != found.end()) {
            source.localOffset = at->second;
            plan.localBytes += chunk.length;
        } else {
            fetchChunk(offset, offset + chunk.length);
        }
        plan.chunks.push_back(source);
        offset += chunk.length;
    }
    return plan;
}

} // namespace vorn
