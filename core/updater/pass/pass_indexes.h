#pragma once

#include "core/net/transfer_loop.h"
#include "core/platform/file_ops.h"
#include "core/updater/delta/index_store.h"
#include "core/updater/fetch/index_head_fetch.h"
#include "core/updater/plan/entry_plan.h"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// The store of kept indexes over one pass, on the pass's thread. The store as the pass found it
// is read when first asked for and lent to patches for their seeds; it does not change while they
// read it. The indexes of the files the pass installs are gathered beside it, and at the end the
// store is written with them, the oldest entries out beyond its bounds, and without the entries
// of files that are gone or are no longer what they were when kept.
class PassIndexes final {
public:
    explicit PassIndexes(std::filesystem::path file);

    // The store as the pass found it; empty when there is none or it cannot be read.
    std::shared_ptr<const IndexStore> seeds();
    // Whether the store names a file other than `path`.
    KeptSeeds seedsBeside(const std::string& path);
    // The kept chunks of the file at `path` when they are of a file of `digest`, the digest the
    // pass found the file to have: a patch of it then need not read the whole file to cut it.
    std::optional<ChunkIndex> keptChunks(const std::string& path,
                                         const std::array<unsigned char, 32>& digest);

    // The file at `path` was installed with the listed digest and `index` is its chunk index.
    void installed(const std::string& path, const ChunkIndex& index);
    // The file at `path` was installed whole and its list names the index at `url`: its head is
    // fetched on `loop` (which must outlive this) and kept once it has come.
    void fetchIndex(net::TransferLoop& loop, const std::string& path, const std::string& url,
                    const std::string& sha256, const net::HttpLimits& limits);
    // Whether an index fetched so is still on its way.
    bool fetching() const;

    // Writes the store when it changed: the indexes gathered, and only the entries whose file is
    // still the one kept. A store that cannot be written is only logged.
    void finish();

private:
    struct Fetched {
        std::string path;
        platform::FileIdentity stamp;
        std::unique_ptr<IndexHeadFetch> fetch;
    };

    const std::filesystem::path file;
    std::shared_ptr<const IndexStore> found; // read once
    std::vector<KeptIndex> gathered;
    std::vector<Fetched> fetches;
};

} // namespace vorn
