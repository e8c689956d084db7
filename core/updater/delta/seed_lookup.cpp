/*
 * Finds chunks of a wanted file in other files on disk, so that they can be copied instead of
 * fetched. findSeeds first matches digests and lengths against the kept indexes without touching
 * the files, then reads the candidates and accepts one only if its bytes hash to the wanted
 * digest. seedSubChunks works from that result: the found chunks mark places in the seed files,
 * and the chunks next to them are read and cut into sub-chunks.
 */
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
#include <tuple>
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

// The kept path must already be in its cleaned form: one that cleaning would alter is refused, not
// corrected.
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
    // One slot per wanted chunk from the start, so that an early return still matches the wanted
    // index by position.
    seeds.chunks.assign(wanted.chunks.size(), std::nullopt);
    std::set<Key> held;
    for (const ChunkRecord& chunk : local) {
        held.insert({chunk.digest, chunk.length});
    }
    std::map<Key, std::vector<Candidate>> needed;
    // Keyed by digest and length, a chunk that occurs several times in the wanted file is searched
    // for once.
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
            // Entries are scanned in order, so comparing with the last candidate is enough to keep
            // one place per entry. A repeated chunk therefore cannot use up all four places with
            // one file.
            if (const auto it = needed.find({chunk.digest, chunk.length});
                it != needed.end() && it->second.size() < candidatesPerChunk &&
                (it->second.empty() || it->second.back().entry != e)) {
                it->second.push_back({e, offset});
            }
            // Advances for unmatched chunks too: lengths 100, 50 and 70 put the chunks at 0, 100
            // and 150.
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
    // With the reads of one file side by side, one open handle at a time is enough.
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
            // Set before the checks, so that a file that fails them is not tried again for its
            // other candidates.
            open = place.entry;
            usable = readableSeed(entries[place.entry]);
            in.reset(usable ? openFile(entries[place.entry].path, "rb") : nullptr);
            usable = usable && in != nullptr;
            if (in) {
                std::setvbuf(in.get(), nullptr, _IONBF, 0);
            }
        }
        buffer.resize(key.second);
        // A failed seek, short read or other digest only drops this candidate; the key stays
        // unfound and a later one may still supply it.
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
    // A chunk that stands twice in the wanted file gets the same place in both slots and counts
    // twice: 100 bytes add 200.
    for (std::size_t i = 0; i < wanted.chunks.size(); ++i) {
        const ChunkRecord& chunk = wanted.chunks[i];
        if (const auto it = found.find({chunk.digest, chunk.length}); it != found.end()) {
            seeds.chunks[i] = it->second;
            seeds.bytes += chunk.length;
        }
    }
    return seeds;
}

std::vector<LocalSubChunk> seedSubChunks(const ChunkIndex& wanted,
                                         const std::vector<ChunkRecord>& local, const Seeds& seeds,
                                         const IndexStore& store, const std::atomic<bool>& stop)
{
    std::set<Key> held;
    for (const ChunkRecord& chunk : local) {
        held.insert({chunk.digest, chunk.length});
    }
    // Per seed file, where its kept chunks start, and the file's place in the store.
    std::vector<std::vector<std::uint64_t>> starts(seeds.paths.size());
    for (std::size_t f = 0; f < seeds.paths.size(); ++f) {
        for (const KeptIndex& entry : store.entries()) {
            if (entry.path != seeds.paths[f]) {
                continue;
            }
            std::uint64_t at = 0;
            for (const ChunkRecord& chunk : entry.index.chunks) {
                starts[f].push_back(at);
                at += chunk.length;
            }
            // The end of the last chunk closes the list, so lengths 100 and 60 give 0, 100 and
            // 160, and each chunk has an end.
            starts[f].push_back(at);
        }
    }
    // The seed chunks to cut: (file, first byte, end), each once.
    std::set<std::tuple<std::size_t, std::uint64_t, std::uint64_t>> spans;
    // Adds the chunk that starts at `first`, or with endingThere the one that ends there. With
    // starts 0, 100 and 160, a `first` of 100 gives 100 to 160, or 0 to 100 with endingThere. A
    // place that is no chunk boundary, or has no chunk on that side, adds nothing.
    const auto chunkAt = [&](std::size_t file, std::uint64_t first, bool endingThere) {
        const std::vector<std::uint64_t>& at = starts[file];
        const auto it = std::lower_bound(at.begin(), at.end(), first);
        if (it == at.end() || *it != first) {
            return;
        }
        if (!endingThere && it + 1 != at.end()) {
            spans.emplace(file, *it, *(it + 1));
        } else if (endingThere && it != at.begin()) {
            spans.emplace(file, *(it - 1), *it);
        }
    };
    for (std::size_t i = 0; i < wanted.chunks.size() && i < seeds.chunks.size(); ++i) {
        if (seeds.chunks[i] || held.contains({wanted.chunks[i].digest, wanted.chunks[i].length})) {
            continue;
        }
        if (i > 0 && seeds.chunks[i - 1]) {
            const SeedChunk& before = *seeds.chunks[i - 1];
            chunkAt(before.file, before.offset + wanted.chunks[i - 1].length, false);
        }
        if (i + 1 < seeds.chunks.size() && seeds.chunks[i + 1]) {
            chunkAt(seeds.chunks[i + 1]->file, seeds.chunks[i + 1]->offset, true);
        }
    }
    std::vector<LocalSubChunk> pieces;
    std::string buffer;
    for (const auto& [file, first, end] : spans) {
        if (stop.load(std::memory_order_relaxed)) {
            return {};
        }
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(openFile(seeds.paths[file], "rb"),
                                                                 std::fclose);
        buffer.resize(static_cast<std::size_t>(end - first));
        if (!in || !platform::seekFile(in.get(), first) ||
            std::fread(buffer.data(), 1, buffer.size(), in.get()) != buffer.size()) {
            continue;
        }
        std::uint64_t at = first;
        for (const SubChunkRecord& piece : subChunksOf(buffer, *wanted.subParams)) {
            // Places count from the start of the seed file, not of the buffer: pieces of 30 and 20
            // bytes in a span from 100 lie at 100 and 130.
            pieces.push_back({at, piece, file + 1});
            at += piece.length;
        }
    }
    return pieces;
}

} // namespace vorn
