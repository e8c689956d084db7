#pragma once

#include "core/common/result.h"
#include "core/platform/file_ops.h"
#include "core/updater/delta/chunk_index.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The store of kept indexes: for files of the game folder that a pass patched or downloaded and
// whose list gave a chunk index, the chunks of that index, so that a later patch of another file
// copies a chunk it lacks from the file that holds it (seed_lookup.h) instead of fetching it. One
// file in the game folder, written in one step. What it says is a hint: a chunk copied from a file
// counts only when its bytes have the digest the new index gives, and the installed file must
// still have its listed digest.
namespace vorn {

inline constexpr const char* indexStoreFileName = ".vorn-indexes";

// The store's bounds: the bytes of the file and the number of its entries. With the publisher's
// chunks of 64 KiB on average, 8 MiB keeps the chunks of about 14 GiB of packs (36 bytes per
// chunk); the oldest entries go first.
inline constexpr std::uint64_t maxIndexStoreBytes = std::uint64_t{8} * 1024 * 1024;
inline constexpr std::size_t maxIndexStoreEntries = 4096;

// One kept index: the file at `path` (as the list named it, cleaned), what it was when the index
// was kept (a regular file, so that a later pass tells a changed or replaced file by its times,
// size and number), and its chunks (no sub-chunks; fileDigest is the file's SHA-256).
struct KeptIndex {
    std::string path;
    platform::FileIdentity stamp;
    ChunkIndex index;
};

class IndexStore final {
public:
    IndexStore() = default; // keeps nothing

    // The store at `file`: empty when it is missing, cannot be read, is cut, damaged, of another
    // version or not a store at all; nothing is reported.
    static IndexStore read(const std::filesystem::path& file);
    // The same from the file's bytes.
    static IndexStore parse(std::string_view bytes);

    // The entries, the oldest first.
    const std::vector<KeptIndex>& entries() const { return kept; }
    bool empty() const { return kept.empty(); }

    // Keeps `entry` as the newest, in place of an entry of the same path, then drops the oldest
    // until the store is within `maxBytes` and `maxEntries`. Its sub-chunks are left out.
    void keep(KeptIndex entry, std::uint64_t maxBytes = maxIndexStoreBytes,
              std::size_t maxEntries = maxIndexStoreEntries);
    // Drops the entries `gone` holds for; whether any went.
    bool dropIf(const std::function<bool(const KeptIndex&)>& gone);

    // The file's bytes (integers little-endian):
    //   8   "VORNKIDX"
    //   4   the format version, 1
    //   4   the number of entries
    //   then per entry, the oldest first: 2 the path's length, the path (UTF-8), 8 each the
    //   file's volume, number, size, write time and change time, 4 the index's length, the index
    //   (chunk_index.h, version 1, of a file of that size)
    //   32  the SHA-256 of everything before it
    std::string bytes() const;

private:
    std::vector<KeptIndex> kept;
};

// Writes the store in one step: a temporary file beside `file`, put on disk, renamed over it.
// Error (kind Disk): "yazma hatası: …".
Status writeIndexStore(const std::filesystem::path& file, const IndexStore& store);

} // namespace vorn
