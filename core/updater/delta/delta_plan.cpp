#include "core/updater/delta/delta_plan.h"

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
                    const std::vector<bool>& inPlace)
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
        } else if (!plan.fetches.empty() &&
                   plan.fetches.back().first + plan.fetches.back().length == offset) {
            plan.fetches.back().length += chunk.length;
            plan.fetchBytes += chunk.length;
        } else {
            plan.fetches.push_back({offset, chunk.length});
            plan.fetchBytes += chunk.length;
        }
        plan.chunks.push_back(source);
        offset += chunk.length;
    }
    return plan;
}

} // namespace vorn
