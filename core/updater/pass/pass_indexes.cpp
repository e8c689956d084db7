/*
 * Carries the chunk indexes of installed files from one pass to the next in a store file. Lookups
 * answer from the store as the last pass left it, while installed() and fetchIndex() gather new
 * indexes beside it. finish() merges the two, drops the entries that no longer fit their files and
 * writes the store back if it changed.
 */
#include "core/updater/pass/pass_indexes.h"

#include "core/common/file_io.h"
#include "core/common/log.h"
#include "core/platform/paths.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace vorn {
namespace {

// The identity of the regular file at `path` now; none for anything else.
std::optional<platform::FileIdentity> regularFileAt(const std::string& path)
{
    auto now = platform::identityAt(pathFromUtf8(path));
    if (!now || now->kind != platform::FileIdentity::Kind::Regular) {
        return std::nullopt;
    }
    return now;
}

} // namespace

PassIndexes::PassIndexes(std::filesystem::path file)
    : file(std::move(file))
{
}

// Reads the store at the first call and shares that one copy afterwards. What this pass gathers
// does not show in it, as finish() works on a copy of its own.
std::shared_ptr<const IndexStore> PassIndexes::seeds()
{
    if (!found) {
        found = std::make_shared<const IndexStore>(IndexStore::read(file));
    }
    return found;
}

KeptSeeds PassIndexes::seedsBeside(const std::string& path)
{
    const auto& entries = seeds()->entries();
    // Two or more entries count as another file's without a look at their paths; only a single
    // entry has its path compared.
    const bool other = entries.size() > 1 || (entries.size() == 1 && entries.front().path != path);
    return other ? KeptSeeds::Some : KeptSeeds::None;
}

std::optional<ChunkIndex> PassIndexes::keptChunks(const std::string& path,
                                                  const std::array<unsigned char, 32>& digest)
{
    const auto& entries = seeds()->entries();
    const auto kept = std::find_if(entries.begin(), entries.end(), [&](const KeptIndex& entry) {
        // The digest must match as well: an index kept for other content at the same path is of no
        // use here.
        return entry.path == path && entry.index.fileDigest == digest;
    });
    if (kept == entries.end()) {
        return std::nullopt;
    }
    return kept->index;
}

// An index whose file size is not that of the file now on disk is passed over silently. The index
// is copied before it is trimmed, so the caller's stays whole.
void PassIndexes::installed(const std::string& path, const ChunkIndex& index)
{
    if (const auto stamp = regularFileAt(path); stamp && stamp->size == index.fileSize) {
        gathered.push_back({path, *stamp, index});
        // The sub-chunks are not kept: only whole chunks are copied from other files.
        gathered.back().index.subParams.reset();
        gathered.back().index.subCounts.clear();
        gathered.back().index.subChunks.clear();
    }
}

void PassIndexes::fetchIndex(net::TransferLoop& loop, const std::string& path,
                             const std::string& url, const std::string& sha256,
                             const net::HttpLimits& limits)
{
    // The stamp is taken before the fetch starts. If the file changes while its index is on the
    // way, finish() finds another identity and drops the entry.
    const auto stamp = regularFileAt(path);
    if (!stamp || stamp->size < chunkIndexMinFileSize) {
        return;
    }
    fetches.push_back(
        {path, *stamp, std::make_unique<IndexHeadFetch>(url, sha256, stamp->size, limits)});
    // Started only once it is stored; held by pointer, it keeps its address while `fetches` grows.
    fetches.back().fetch->start(loop);
}

bool PassIndexes::fetching() const
{
    return std::any_of(fetches.begin(), fetches.end(),
                       [](const Fetched& each) { return !each.fetch->done(); });
}

// Does not wait: a fetch that is not done by now is discarded with its index, so fetching() should
// be false first.
void PassIndexes::finish()
{
    for (Fetched& each : fetches) {
        if (auto index = each.fetch->done() ? each.fetch->take() : std::nullopt) {
            gathered.push_back({each.path, each.stamp, std::move(*index)});
        }
    }
    fetches.clear();
    std::error_code error;
    const bool there =
        platform::symlinkStatus(file, error).type() == std::filesystem::file_type::regular;
    if (gathered.empty() && !there) {
        return;
    }
    IndexStore store = *seeds();
    // Gathered entries alone call for a write. Below, dropIf() stands left of the ||, so it runs
    // even when this is already true.
    bool changed = !gathered.empty();
    for (KeptIndex& entry : gathered) {
        store.keep(std::move(entry));
    }
    gathered.clear();
    // A file that is gone, replaced or changed since its index was kept; a path that would lead
    // out of the game folder.
    changed = store.dropIf([](const KeptIndex& entry) {
        // The path is checked first, so a file outside the folder is never looked at. A missing
        // file gives no identity, which differs from any stamp, so its entry goes too.
        const auto cleaned = cleanPathInsideWorkingDir(entry.path, FinalLink::Keep);
        return !cleaned || *cleaned != entry.path || regularFileAt(entry.path) != entry.stamp;
    }) || changed;
    // An empty store is no file at all, a torn or foreign one then too.
    if (store.empty()) {
        platform::removePath(file, error);
        return;
    }
    if (!changed) {
        return;
    }
    // A failed write is only logged; finish() returns nothing to its caller.
    if (auto written = writeIndexStore(file, store); !written.ok()) {
        logLine("kept indexes not written: " + written.error().text);
    }
}

} // namespace vorn
