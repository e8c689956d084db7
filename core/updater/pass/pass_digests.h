#pragma once

#include "core/common/result.h"
#include "core/updater/hashing/digest_cache.h"
#include "core/updater/hashing/local_digest.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorn {

// How a pass uses the digest cache the last one left.
struct DigestCacheUse {
    DigestCache cache;
    // Every listed file is read, whatever the cache says: the operator asks for it now, or there
    // was no usable cache.
    enum class Reading { Changed, Everything };
    Reading reading = Reading::Everything;
    std::int64_t now = 0; // seconds since 1970 UTC, when the pass began
};

// The reading a pass does, from the operator's setting (every file at least every `fullCheckDays`
// days, at every pass for 0 or less) and when the cache says every file was last read.
DigestCacheUse::Reading readingFor(std::int64_t fullCheckDays,
                                   std::optional<std::int64_t> lastFullCheck, std::int64_t now);

// What one pass learns of each listed file's digest, and the digest cache it leaves for the next.
class PassDigests final {
public:
    PassDigests(std::size_t entries, DigestCacheUse use);

    // The cache to take digests from; none when every file is read.
    const DigestCache* cache() const;

    // Looks at the files of `paths` (null: none) on every core and keeps, as looked at, those the
    // cache vouches for: a long list of current files is not handed to the hashing one by one.
    void vouchAhead(const std::vector<const std::string*>& paths);
    // Entry `index`'s file as vouchAhead found it; none when the cache did not vouch for it.
    std::optional<LocalDigest> vouched(std::size_t index) const;

    // Entry `index`'s file as the pass found it.
    void looked(std::size_t index, const LocalDigest& local);
    // Entry `index`'s file was installed at `path` after its content was checked against
    // `digest`: it is recorded with that digest, not read again.
    void installed(std::size_t index, const std::string& path, const std::string& digest);

    // The files this pass read or installed, `path(index)` naming each entry's file (null: none):
    // they must be on disk before a cache vouches for them.
    std::vector<std::filesystem::path>
    unflushed(const std::function<const std::string*(std::size_t)>& path) const;

    // Writes the cache at `file` for the listed entries: what this pass learnt, and for the
    // entries it did not come to, what the last cache held. `completed`: the pass went through
    // every entry. Nothing is written when the cache would say what it says already; with nothing
    // to record, the cache is removed.
    Status write(const std::filesystem::path& file,
                 const std::function<const std::string*(std::size_t)>& path, bool completed) const;

private:
    struct Entry {
        enum class Origin : unsigned char { NotLooked, Unreadable, Read, Vouched, Installed };
        Origin origin = Origin::NotLooked;
        std::optional<platform::FileIdentity> stamp;
        Sha256Digest digest{};
    };

    DigestCacheUse use;
    std::vector<Entry> entries;
};

} // namespace vorn
