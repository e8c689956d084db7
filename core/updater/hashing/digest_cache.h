#pragma once

#include "core/common/result.h"
#include "core/platform/file_ops.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The digest cache: what each listed file was (its identity, size and times) when a pass read it
// or installed it, with its SHA-256, so that a later pass takes the digest of a file that did not
// change without reading it. One file in the game folder, written in one step after the files it
// vouches for are on disk.
namespace vorn {

inline constexpr const char* digestCacheFileName = ".vorn-digests";

using Sha256Digest = std::array<unsigned char, 32>;

struct DigestRecord {
    std::string_view path; // as the list names the file
    platform::FileIdentity stamp;
    Sha256Digest digest{};
};

class DigestCache final {
public:
    DigestCache() = default; // vouches for nothing

    // The cache at `file`: empty when it is missing, cannot be read, or is cut, damaged, of
    // another version or not a cache at all. Its own modification time bounds the moment its
    // records were made.
    static DigestCache read(const std::filesystem::path& file);
    // The same from the file's bytes and its modification time (in fileTimeUnitsPerSecond).
    static DigestCache parse(std::string bytes, std::int64_t writtenAt);

    // The recorded digest of `path` when the file is still the one recorded (`now` is what is
    // there now: a regular file of the same volume, number, size, write and change times), and the
    // record is older than the cache by more than a file system's time resolution: a file
    // changed in the same tick as it was looked at would keep its times (git's racy rule).
    std::optional<Sha256Digest> vouchFor(std::string_view path,
                                         const platform::FileIdentity& now) const;
    // The record of `path` as it is; none when there is none.
    std::optional<DigestRecord> find(std::string_view path) const;
    // Whether the record is older than the cache by more than a file system's time resolution:
    // only such a record may be trusted, now or carried into a later cache.
    bool settled(const DigestRecord& record) const;

    // Every record, in the order of the file.
    std::vector<DigestRecord> records() const;

    // When a pass last read every listed file (seconds since 1970 UTC); none for an empty cache.
    std::optional<std::int64_t> lastFullCheck() const { return fullCheckAt; }
    std::size_t size() const { return sorted.size(); }

private:
    DigestRecord recordAt(std::uint32_t offset) const;
    std::string_view pathAt(std::uint32_t offset) const;

    std::string bytes;                 // the file as read; records are decoded where they lie
    std::vector<std::uint32_t> sorted; // offsets of the records, by path
    std::int64_t writtenAt = 0;
    std::optional<std::int64_t> fullCheckAt;
};

// Whether a record is older than the cache it is in (written at `writtenAt`, the cache file's
// modification time in fileTimeUnitsPerSecond) by more than a file system's time resolution.
bool recordSettled(const DigestRecord& record, std::int64_t writtenAt);

// Reads the cache at `file` piece by piece and hands each record to `onRecord` as it comes, in
// the order of the file, so that a long list's cache is never held whole (a record's path lives
// only for the call). `age`: whether the record may be trusted (recordSettled). The records are
// only provisional until the end: none comes back when the file is missing, cannot be read, or is
// cut, damaged, of another version or not a cache, and whatever `onRecord` took is then to be let
// go. Otherwise: when a pass last read every listed file (seconds since 1970 UTC), and how many
// records the file holds.
struct DigestCacheSummary {
    std::int64_t lastFullCheck = 0;
    std::size_t records = 0;
};
enum class RecordAge { Settled, TooNew };
using DigestRecordReader = std::function<void(const DigestRecord& record, RecordAge age)>;
std::optional<DigestCacheSummary> readDigestCacheInPieces(const std::filesystem::path& file,
                                                          const DigestRecordReader& onRecord);

// The cache file's bytes for `records`, in their order.
std::string digestCacheBytes(const std::vector<DigestRecord>& records, std::int64_t lastFullCheck);

// Writes the cache in one step: a temporary file beside `file`, put on disk, renamed over it.
// Error (kind Disk): "yazma hatası: …".
Status writeDigestCache(const std::filesystem::path& file, const std::vector<DigestRecord>& records,
                        std::int64_t lastFullCheck);
// The same for `count` records that `forEach` hands, one at a time and in order, to the function
// it is given, so that a long list's records need not be gathered first.
using DigestRecordSink = std::function<void(const DigestRecord&)>;
Status writeDigestCache(const std::filesystem::path& file, std::size_t count,
                        const std::function<void(const DigestRecordSink&)>& forEach,
                        std::int64_t lastFullCheck);

} // namespace vorn
