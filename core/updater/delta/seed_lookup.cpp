#include "core/updater/delta/seed_lookup.h"

#include "core/common/file_io.h"
#include "core/platform/file_ops.h"
#include "core/platform/paths.h"
#include "core/updater/hashing/file_digest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace vorn {
namespace {

using Key = std::pair<std::array<unsigned char, 32>, std::uint32_t>;

// Where a chunk may be found: an entry of the store, and the chunk's place in its file.
struct Candidate {
    std::size_t entry = 0;
    std::uint64_t offset = 0;
};

// A few places per chunk are enough: each is read until one holds it.
constexpr std::size_t candidatesPerChunk = 4;

bool readableSeed(const KeptIndex& entry)
{
    const auto cleaned = cleanPathInsideWorkingDir(entry.path, FinalLink::Keep);
    if (!cleaned || *cleaned != entry.path) {
        return false;
    }
    const auto now = platform::identityAt(pathFromUtf8(entry.path));
    return now && now->kind == platform::FileIdentity::Kind::Regular;
}

} // namespace

Seeds findSeeds(const ChunkIndex& wanted, const std::vector<ChunkRecord>& local,
                const IndexStore& store, std::string_view target, const std::atomic<bool>& stop)
{
    Seeds seeds;
    seeds.chunks.assign(wanted.chunks.size(), std::nullopt);
    std::set<Key> held;
    for (const ChunkRecord& chunk : local) {
        held.insert({chunk.digest, chunk.length});
    }
    std::map<Key, std::vector<Candidate>> needed;
    for (const ChunkRecord& chunk : wanted.chunks) {
        if (!held.contains({chunk.digest, chunk.length})) {
            needed.try_emplace({chunk.digest, chunk.length});
        }
    }
    if (needed.empty()) {
        return seeds;
    }
    const std::vector<KeptIndex>& entries = store.entries();
    for (std::size_t e = 0; e < entries.size(); ++e) {
        if (entries[e].path == target) {
            continue;
        }
        std::uint64_t offset = 0;
        for (const ChunkRecord& chunk : entries[e].index.chunks) {
            if (const auto it = needed.find({chunk.digest, chunk.length});
                it != needed.end() && it->second.size() < candidatesPerChunk &&
                (it->second.empty() || it->second.back().entry != e)) {
                it->second.push_back({e, offset});
            }
            offset += chunk.length;
        }
    }

    // Each candidate read and checked, file by file in order of place; a chunk found once is not
    // looked for again.
    std::vector<std::pair<Candidate, Key>> reads;
    for (const auto& [key, places] : needed) {
        for (const Candidate& place : places) {
            reads.emplace_back(place, key);
        }
    }
    std::sort(reads.begin(), reads.end(), [](const auto& a, const auto& b) {
        return std::pair(a.first.entry, a.first.offset) < std::pair(b.first.entry, b.first.offset);
    });
    std::map<Key, SeedChunk> found;
    std::map<std::size_t, std::size_t> fileOf; // store entry -> position in seeds.paths
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(nullptr, std::fclose);
    std::optional<std::size_t> open;
    bool usable = false;
    std::string buffer;
    std::array<unsigned char, 32> digest{};
    for (const auto& [place, key] : reads) {
        if (stop.load(std::memory_order_relaxed)) {
            return Seeds{{}, std::vector<std::optional<SeedChunk>>(wanted.chunks.size()), 0};
        }
        if (found.contains(key)) {
            continue;
        }
        if (open != place.entry) {
            open = place.entry;
            usable = readableSeed(entries[place.entry]);
            in.reset(usable ? openFile(entries[place.entry].path, "rb") : nullptr);
            usable = usable && in != nullptr;
            if (in) {
                std::setvbuf(in.get(), nullptr, _IONBF, 0);
            }
        }
        buffer.resize(key.second);
        if (!usable || !platform::seekFile(in.get(), place.offset) ||
            std::fread(buffer.data(), 1, buffer.size(), in.get()) != buffer.size() ||
            !sha256Of(buffer, digest) || digest != key.first) {
            continue;
        }
        const auto [at, added] = fileOf.try_emplace(place.entry, seeds.paths.size());
        if (added) {
            seeds.paths.push_back(entries[place.entry].path);
        }
        found.emplace(key, SeedChunk{at->second, place.offset});
    }
    for (std::size_t i = 0; i < wanted.chunks.size(); ++i) {
        const ChunkRecord& chunk = wanted.chunks[i];
        if (const auto it = found.find({chunk.digest, chunk.length}); it != found.end()) {
            seeds.chunks[i] = it->second;
            seeds.bytes += chunk.length;
        }
    }
    return seeds;
}

} // namespace vorn
