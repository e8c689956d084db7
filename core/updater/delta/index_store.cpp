/*
 * Keeps a bounded list of chunk indexes, oldest first, and converts it to and from one checksummed
 * block of bytes. IndexStore::bytes lays the entries out and parse reads the same layout back, so
 * the two must change together, along with the size constants. parse returns an empty store on the
 * first thing that does not fit, not the entries read up to then. keep holds the list to its
 * limits by estimating the stored size without writing it out, and writeIndexStore puts the bytes
 * on disk.
 */
#include "core/updater/delta/index_store.h"

#include "core/platform/one_step_write.h"
#include "core/updater/hashing/file_digest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

namespace vorn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view magic = "VORNKIDX";
constexpr std::uint32_t version = 1;
constexpr std::size_t headerSize = magic.size() + 4 + 4;
// The parts of an entry whose size does not vary: path length (2), five stamp numbers (40) and
// index length (4), 46 bytes together.
constexpr std::size_t fixedEntrySize = 2 + 5 * 8 + 4;
constexpr std::size_t trailerSize = 32;

// Writes the lowest byte first, so 258 in two bytes becomes 2, 1. Higher bytes that do not fit in
// the given count are dropped.
void putNumber(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// Does no bounds check: the caller must know that the bytes are there. The cast to unsigned char
// keeps a byte of 0x80 or more from being sign-extended over the higher ones.
std::uint64_t numberAt(std::string_view bytes, std::size_t offset, int size)
{
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
        value |= std::uint64_t{static_cast<unsigned char>(bytes[offset + i])} << (8 * i);
    }
    return value;
}

// The index as it is stored: its chunks alone, in version 1.
std::string storedIndex(const ChunkIndex& index)
{
    ChunkIndex chunks;
    chunks.fileDigest = index.fileDigest;
    chunks.fileSize = index.fileSize;
    chunks.params = index.params;
    chunks.chunks = index.chunks;
    return writeChunkIndex(chunks);
}

// Must agree with what bytes() writes for an entry, or keep() would misjudge the limit that parse
// enforces. A 10-byte path with 100 chunks takes 46 + 10 + 64 + 3600 = 3720 bytes.
std::uint64_t entrySize(const KeptIndex& entry)
{
    // The header of a version 1 index and its chunks.
    return fixedEntrySize + entry.path.size() + 64 + 36 * std::uint64_t{entry.index.chunks.size()};
}

} // namespace

IndexStore IndexStore::read(const fs::path& file)
{
    const auto kept = platform::readKeptFile(file, maxIndexStoreBytes);
    return kept ? parse(kept->bytes) : IndexStore{};
}

IndexStore IndexStore::parse(std::string_view bytes)
{
    // The length is tested first, so the reads of the header that follow stay inside the bytes.
    if (bytes.size() < headerSize + trailerSize || bytes.size() > maxIndexStoreBytes ||
        bytes.substr(0, magic.size()) != magic || numberAt(bytes, magic.size(), 4) != version) {
        return {};
    }
    const std::string_view content = bytes.substr(0, bytes.size() - trailerSize);
    std::array<unsigned char, 32> digest{};
    // The digest covers everything before the trailer and is compared before the count or an entry
    // is read.
    if (!sha256Of(content, digest) ||
        std::memcmp(digest.data(), bytes.data() + content.size(), trailerSize) != 0) {
        return {};
    }
    const std::uint64_t count = numberAt(bytes, magic.size() + 4, 4);
    // Limits the count by what the content could hold before memory is reserved for it: 108 bytes
    // of content leave 92 after the header, room for two entries at most.
    if (count > maxIndexStoreEntries || count > (content.size() - headerSize) / fixedEntrySize) {
        return {};
    }
    IndexStore store;
    store.kept.reserve(static_cast<std::size_t>(count));
    std::size_t at = headerSize;
    for (std::uint64_t i = 0; i < count; ++i) {
        // The lengths are checked before `at` moves past them, so it stays within the content and
        // this subtraction cannot wrap.
        if (content.size() - at < fixedEntrySize) {
            return {};
        }
        const auto pathLength = static_cast<std::size_t>(numberAt(content, at, 2));
        if (pathLength == 0 || content.size() - at - fixedEntrySize < pathLength) {
            return {};
        }
        KeptIndex entry;
        entry.path = std::string(content.substr(at + 2, pathLength));
        std::size_t field = at + 2 + pathLength;
        entry.stamp.volume = numberAt(content, field, 8);
        entry.stamp.file = numberAt(content, field + 8, 8);
        entry.stamp.size = numberAt(content, field + 16, 8);
        entry.stamp.modified = static_cast<std::int64_t>(numberAt(content, field + 24, 8));
        entry.stamp.changed = static_cast<std::int64_t>(numberAt(content, field + 32, 8));
        // The kind is not stored, because the store keeps regular files only.
        entry.stamp.kind = platform::FileIdentity::Kind::Regular;
        const auto indexLength = static_cast<std::size_t>(numberAt(content, field + 40, 4));
        // Steps over the 40 bytes of stamp and the 4 of index length, to the index itself.
        field += 44;
        if (content.size() - field < indexLength) {
            return {};
        }
        auto index = readChunkIndex(content.substr(field, indexLength));
        // Stored as this program writes it: chunks alone, of the file of the recorded size, and
        // one entry per path.
        if (!index || index->subParams || index->fileSize != entry.stamp.size ||
            storedIndex(*index).size() != indexLength ||
            std::any_of(store.kept.begin(), store.kept.end(),
                        [&](const KeptIndex& other) { return other.path == entry.path; })) {
            return {};
        }
        entry.index = std::move(index).value();
        store.kept.push_back(std::move(entry));
        at = field + indexLength;
    }
    // Bytes left over after the last counted entry also make the store invalid.
    if (at != content.size()) {
        return {};
    }
    return store;
}

void IndexStore::keep(KeptIndex entry, std::uint64_t maxBytes, std::size_t maxEntries)
{
    // Removing the old entry first moves a renewed path to the newest end, and keeps paths unique,
    // as parse demands.
    std::erase_if(kept, [&](const KeptIndex& other) { return other.path == entry.path; });
    entry.index.subParams.reset();
    entry.index.subCounts.clear();
    entry.index.subChunks.clear();
    kept.push_back(std::move(entry));
    std::uint64_t total = headerSize + trailerSize;
    for (const KeptIndex& each : kept) {
        total += entrySize(each);
    }
    std::size_t drop = 0;
    // Counts how many of the oldest entries must go. A new entry that is too large by itself is
    // dropped as well, which leaves the store empty.
    while (drop < kept.size() && (kept.size() - drop > maxEntries || total > maxBytes)) {
        total -= entrySize(kept[drop]);
        ++drop;
    }
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(drop));
}

bool IndexStore::dropIf(const std::function<bool(const KeptIndex&)>& gone)
{
    return std::erase_if(kept, gone) > 0;
}

std::string IndexStore::bytes() const
{
    std::string out(magic);
    putNumber(out, version, 4);
    putNumber(out, kept.size(), 4);
    for (const KeptIndex& entry : kept) {
        putNumber(out, entry.path.size(), 2);
        out += entry.path;
        putNumber(out, entry.stamp.volume, 8);
        putNumber(out, entry.stamp.file, 8);
        putNumber(out, entry.stamp.size, 8);
        putNumber(out, static_cast<std::uint64_t>(entry.stamp.modified), 8);
        putNumber(out, static_cast<std::uint64_t>(entry.stamp.changed), 8);
        const std::string index = storedIndex(entry.index);
        putNumber(out, index.size(), 4);
        out += index;
    }
    std::array<unsigned char, 32> digest{};
    (void)sha256Of(out, digest);
    // Appended after hashing, so the digest does not cover itself.
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    return out;
}

Status writeIndexStore(const fs::path& file, const IndexStore& store)
{
    const std::string bytes = store.bytes();
    return platform::writeInOneStep(file, [&bytes](std::FILE* out) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
            // Zero means success to the caller, so a short write that left errno unset is reported
            // as EIO.
            return errno != 0 ? errno : EIO;
        }
        return 0;
    });
}

} // namespace vorn
