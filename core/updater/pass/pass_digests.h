#pragma once

#include "core/common/result.h"
#include "core/updater/hashing/digest_cache.h"
#include "core/updater/hashing/local_digest.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// How a pass uses the digest cache the last one left.
struct DigestCacheUse {
    std::filesystem::path file;     // the cache; empty: none
    std::int64_t fullCheckDays = 0; // the operator's setting (see readingFor)
    std::int64_t now = 0;           // seconds since 1970 UTC, when the pass began
    // Every listed file is read, whatever the cache says: the operator asks for it now, or there
    // was no usable cache.
    enum class Reading { Changed, Everything };
};

// The reading a pass does, from the operator's setting (every file at least every `fullCheckDays`
// days, at every pass for 0 or less) and when the cache says every file was last read.
DigestCacheUse::Reading readingFor(std::int64_t fullCheckDays,
                                   std::optional<std::int64_t> lastFullCheck, std::int64_t now);

// What one pass learns of each listed file's digest, and the digest cache it leaves for the next.
// A long list costs a few dozen bytes an entry here, whatever the cache held: the last cache is
// read piece by piece into each listed entry's own record and never held whole, and a digest is
// kept apart only where it is not the listed one. Safe to use from the hashing threads and the
// pass's thread at once.
class PassDigests final {
public:
    // The path of entry `index`'s file (null for an entry without one), and its listed digest.
    using PathOf = std::function<const std::string*(std::size_t index)>;
    using ListedOf = std::function<std::string_view(std::size_t index)>;

    // Reads the cache of `use` into the entries' records: made once the pass's other per-entry
    // state is in place.
    PassDigests(std::size_t entries, PathOf path, ListedOf listed, const DigestCacheUse& use);

    // Looks at the files of `paths` (null: none) on every core and keeps, as looked at, those the
    // cache vouches for (none when every file is to be read): a long list of current files is not
    // handed to the hashing one by one. Before any other call; afterwards the entries that wait
    // for their turn are read.
    void vouchAhead(const std::vector<const std::string*>& paths);
    bool vouched(std::size_t index) const;

    // Entry `index`'s file as the pass found it (from the hashing, or looked at in its turn).
    void looked(std::size_t index, const LocalDigest& local);
    // The same as looked() or vouchAhead() told; none before.
    std::optional<LocalDigest> local(std::size_t index) const;
    // Entry `index`'s file was installed at its path after its content was checked against
    // `digest`: it is recorded with that digest, not read again. OnDisk::Already: it was put on
    // disk before its rename, and is not one of unflushed().
    enum class OnDisk { Already, NotYet };
    void installed(std::size_t index, std::string_view digest, OnDisk onDisk);

    // The files this pass read or installed, as the entries' paths name them (which outlive the
    // views): they must be on disk before a cache vouches for them.
    std::vector<std::string_view> unflushed() const;
    // The next cache does not vouch for `files` (of unflushed()): they could not be flushed.
    void forget(const std::vector<std::filesystem::path>& files);

    // Writes the cache at `file` for the listed entries: what this pass learnt, and for the
    // entries it did not come to, what the last cache held. `completed`: the pass went through
    // every entry. Nothing is written when the cache would say what it says already; with nothing
    // to record, the cache is removed.
    Status write(const std::filesystem::path& file, bool completed) const;

private:
    // One listed entry: how the pass found its file, and the record the next cache holds of it.
    struct Entry {
        enum class Origin : unsigned char {
            NotLooked, // its record, if any, is the last cache's
            Unreadable,
            Read,
            Vouched,
            Installed,       // to be flushed with the batch
            InstalledOnDisk, // flushed before its rename
        };
        enum class Record : unsigned char { None, Kept };
        // The file as recorded: a regular file's volume, number, size and times.
        std::uint64_t volume = 0;
        std::uint64_t file = 0;
        std::uint64_t size = 0;
        std::int64_t modified = 0;
        std::int64_t changed = 0;
        std::uint32_t digest = 0; // 0: the listed digest; else its place + 1 in `digests`
        Origin origin = Origin::NotLooked;
        Record record = Record::None;

        platform::FileIdentity stamp() const;
        void keep(const platform::FileIdentity& stamp);
    };
    void loadLastCache(const std::filesystem::path& file);
    // Entry `index` as `origin` with `stamp` (none: nothing to record) and `digest`.
    void record(std::size_t index, Entry::Origin origin,
                const std::optional<platform::FileIdentity>& stamp, const Sha256Digest& digest);
    // The place to give an entry's digest (under the lock).
    std::uint32_t placeOf(std::size_t index, const Sha256Digest& digest);
    Sha256Digest digestOf(std::size_t index, const Entry& entry) const;

    const PathOf path;
    const ListedOf listed;
    DigestCacheUse::Reading reading = DigestCacheUse::Reading::Everything;
    const std::int64_t now;
    std::size_t keptRecords = 0;               // how many records the last cache held
    std::optional<std::int64_t> lastFullCheck; // of the last cache
    mutable std::mutex mutex;                  // guards entries (after vouchAhead) and digests
    std::vector<Entry> entries;
    std::deque<Sha256Digest> digests; // those that are not the listed ones; grows without moving
};

} // namespace vorn
