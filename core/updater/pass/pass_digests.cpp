/*
 * Keeps one small entry for each listed file, filled first from the last digest cache and then by
 * what the pass finds or installs, and makes the next cache from those entries. The constructor
 * loads the cache and settles whether every file is to be read; vouchAhead() then marks the files
 * whose identity still equals their record. From there on looked() and installed() change entries
 * through record(), under the mutex. At the end unflushed() names the files to put on disk,
 * forget() drops the records of those that could not be, and write() stores the rest.
 */
#include "core/updater/pass/pass_digests.h"

#include "core/common/file_io.h"
#include "core/common/work_sharing.h"
#include "core/updater/hashing/file_digest.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

namespace vorn {
namespace {

constexpr std::int64_t secondsPerDay = 86400;
// A setting beyond a century is taken as a century, so that the sums below cannot overflow.
constexpr std::int64_t longestFullCheckDays = 36500;

} // namespace

DigestCacheUse::Reading readingFor(std::int64_t fullCheckDays,
                                   std::optional<std::int64_t> lastFullCheck, std::int64_t now)
{
    if (fullCheckDays <= 0 || !lastFullCheck) {
        return DigestCacheUse::Reading::Everything;
    }
    // For a setting of 7 days the limit is 7 * 86400 = 604800 seconds: a check that old asks for a
    // full read, one of 604799 seconds does not. A last check up to one day ahead of `now` is let
    // pass, as its negative age is below the limit.
    const std::int64_t days = std::min(fullCheckDays, longestFullCheckDays);
    // A last check in the future is a clock that was wrong then or is wrong now: read it all.
    if (*lastFullCheck > now + secondsPerDay || now - *lastFullCheck >= days * secondsPerDay) {
        return DigestCacheUse::Reading::Everything;
    }
    return DigestCacheUse::Reading::Changed;
}

// Has a meaning only while `record` is Kept. The kind is not stored: both callers of keep() let
// only regular files through, so it can be filled in here, and the result compares equal to a
// fresh identity of an unchanged file.
platform::FileIdentity PassDigests::Entry::stamp() const
{
    platform::FileIdentity stamp;
    stamp.volume = volume;
    stamp.file = file;
    stamp.size = size;
    stamp.modified = modified;
    stamp.changed = changed;
    stamp.kind = platform::FileIdentity::Kind::Regular;
    return stamp;
}

// The digest is not touched; the caller has to set it to the one that belongs to this stamp.
void PassDigests::Entry::keep(const platform::FileIdentity& stamp)
{
    volume = stamp.volume;
    file = stamp.file;
    size = stamp.size;
    modified = stamp.modified;
    changed = stamp.changed;
    record = Record::Kept;
}

PassDigests::PassDigests(std::size_t entries, PathOf path, ListedOf listed,
                         const DigestCacheUse& use)
    : path(std::move(path))
    , listed(std::move(listed))
    , now(use.now)
    , entries(entries)
{
    // Without a cache file lastFullCheck stays empty, and readingFor() then answers Everything. It
    // has to be called after the load, which sets lastFullCheck. No lock is needed, as no other
    // thread can know the object yet.
    if (!use.file.empty()) {
        loadLastCache(use.file);
    }
    reading = readingFor(use.fullCheckDays, lastFullCheck, use.now);
}

// Sorts the indexes of the entries that have a path and finds each record's entries by binary
// search, so the records themselves need not be held. A record whose path is no longer listed
// matches nothing and is dropped, but still counts in keptRecords, by which write() notices that
// it went.
void PassDigests::loadLastCache(const std::filesystem::path& file)
{
    // The entries by path, to find each record's entries as the file goes by.
    std::vector<std::uint32_t> byPath;
    byPath.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (path(i) != nullptr) {
            byPath.push_back(static_cast<std::uint32_t>(i));
        }
    }
    std::sort(byPath.begin(), byPath.end(),
              [this](std::uint32_t a, std::uint32_t b) { return *path(a) < *path(b); });
    const auto summary =
        readDigestCacheInPieces(file, [&](const DigestRecord& found, RecordAge age) {
            // A record too new to be trusted is never trusted later, nor carried into a newer
            // cache: its file is read.
            if (age != RecordAge::Settled ||
                found.stamp.kind != platform::FileIdentity::Kind::Regular) {
                return;
            }
            auto at = std::lower_bound(
                byPath.begin(), byPath.end(), found.path,
                [this](std::uint32_t i, std::string_view wanted) { return *path(i) < wanted; });
            // Entries that name the same path stand side by side after the sort, and each gets the
            // record. The digest is placed per entry, as each is compared with its own listed
            // digest.
            for (; at != byPath.end() && *path(*at) == found.path; ++at) {
                Entry& entry = this->entries[*at];
                entry.keep(found.stamp);
                entry.digest = placeOf(*at, found.digest);
            }
        });
    if (!summary) {
        // What a damaged cache gave goes: every file is read.
        std::fill(entries.begin(), entries.end(), Entry{});
        // Entries and digests go together, since an entry's place points into `digests`.
        // keptRecords and lastFullCheck were not set yet, so the pass reads every file.
        digests.clear();
        return;
    }
    keptRecords = summary->records;
    lastFullCheck = summary->lastFullCheck;
}

// Returns 0 when the digest is the listed one, else its position plus one: the first digest stored
// is digests[0] and gets place 1. A listed text that is no digest equals nothing, so the digest is
// stored then too.
std::uint32_t PassDigests::placeOf(std::size_t index, const Sha256Digest& digest)
{
    if (digestFromHex(listed(index)) == digest) {
        return 0;
    }
    digests.push_back(digest);
    return static_cast<std::uint32_t>(digests.size());
}

Sha256Digest PassDigests::digestOf(std::size_t index, const Entry& entry) const
{
    if (entry.digest != 0) {
        return digests[entry.digest - 1];
    }
    // The zero digest is reached only for an entry without a recorded digest whose listed text is
    // no digest either.
    return digestFromHex(listed(index)).value_or(Sha256Digest{});
}

// `paths` runs parallel to the entries: paths[i] belongs to entries[i]. The work takes no lock,
// which holds only as long as no other method runs at the same time.
void PassDigests::vouchAhead(const std::vector<const std::string*>& paths)
{
    if (reading != DigestCacheUse::Reading::Changed || keptRecords == 0) {
        return;
    }
    // Each item writes its own entry only, before anything else reads one.
    shareAmongCores(paths.size(), [&](std::size_t i) {
        Entry& entry = entries[i];
        if (paths[i] == nullptr || entry.record != Entry::Record::Kept) {
            return true;
        }
        // Only the identity is compared, the content is not read. A file that is gone or differs
        // stays NotLooked with its old record until looked() or installed() replaces it.
        const auto stamp = platform::identityAt(pathFromUtf8(*paths[i]));
        if (stamp && stamp->kind == platform::FileIdentity::Kind::Regular &&
            *stamp == entry.stamp()) {
            entry.origin = Entry::Origin::Vouched;
        }
        return true;
    });
}

bool PassDigests::vouched(std::size_t index) const
{
    const std::lock_guard lock(mutex);
    return entries[index].origin == Entry::Origin::Vouched;
}

void PassDigests::record(std::size_t index, Entry::Origin origin,
                         const std::optional<platform::FileIdentity>& stamp,
                         const Sha256Digest& digest)
{
    const std::lock_guard lock(mutex);
    Entry& entry = entries[index];
    entry.origin = origin;
    // The old record goes first, so a file without a regular file's stamp leaves nothing in the
    // next cache, though local() still gives its digest.
    entry.record = Entry::Record::None;
    if (origin == Entry::Origin::NotLooked || origin == Entry::Origin::Unreadable) {
        entry.digest = 0;
        return;
    }
    entry.digest = placeOf(index, digest);
    if (stamp && stamp->kind == platform::FileIdentity::Kind::Regular) {
        entry.keep(*stamp);
    }
}

void PassDigests::looked(std::size_t index, const LocalDigest& local)
{
    switch (local.origin) {
    case LocalDigest::Origin::Unreadable:
        record(index, Entry::Origin::Unreadable, std::nullopt, {});
        return;
    case LocalDigest::Origin::Read:
        record(index, Entry::Origin::Read, local.stamp, local.digest);
        return;
    case LocalDigest::Origin::Vouched:
        record(index, Entry::Origin::Vouched, local.stamp, local.digest);
        return;
    }
}

std::optional<LocalDigest> PassDigests::local(std::size_t index) const
{
    Entry entry;
    Sha256Digest digest{};
    {
        const std::lock_guard lock(mutex);
        // The entry and its digest are copied under one lock, so they belong together even if
        // record() changes the entry right after; the answer is built without the lock.
        entry = entries[index];
        digest = digestOf(index, entry);
    }
    std::optional<platform::FileIdentity> stamp;
    if (entry.record == Entry::Record::Kept) {
        stamp = entry.stamp();
    }
    switch (entry.origin) {
    case Entry::Origin::NotLooked:
        return std::nullopt;
    case Entry::Origin::Unreadable:
        return LocalDigest{};
    case Entry::Origin::Vouched:
        return LocalDigest{LocalDigest::Origin::Vouched, digest, stamp};
    case Entry::Origin::Read:
    case Entry::Origin::Installed:
    case Entry::Origin::InstalledOnDisk:
        // An installed file is answered as one that was read, with the digest that installed() was
        // given.
        break;
    }
    return LocalDigest{LocalDigest::Origin::Read, digest, stamp};
}

void PassDigests::installed(std::size_t index, std::string_view digest, OnDisk onDisk)
{
    const std::string* name = path(index);
    std::optional<platform::FileIdentity> stamp;
    if (name != nullptr) {
        stamp = platform::identityAt(pathFromUtf8(*name));
    }
    // A text that is no digest costs the file its stamp and so its place in the next cache. The
    // entry still counts as installed, so unflushed() can name it.
    const auto bytes = digestFromHex(digest);
    if (!bytes) {
        stamp.reset();
    }
    record(index,
           onDisk == OnDisk::Already ? Entry::Origin::InstalledOnDisk : Entry::Origin::Installed,
           stamp, bytes.value_or(Sha256Digest{}));
}

std::vector<std::string_view> PassDigests::unflushed() const
{
    const std::lock_guard lock(mutex);
    const auto toFlush = [this](std::size_t i) -> const std::string* {
        const Entry::Origin origin = entries[i].origin;
        return origin == Entry::Origin::Read || origin == Entry::Origin::Installed ? path(i)
                                                                                   : nullptr;
    };
    // Counted first, so that the vector is allocated once at its final size.
    std::size_t count = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        count += toFlush(i) != nullptr ? 1 : 0;
    }
    std::vector<std::string_view> files;
    files.reserve(count);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (const std::string* name = toFlush(i)) {
            files.emplace_back(*name);
        }
    }
    return files;
}

// Only the record goes: the origin and digest stay, so local() still answers, without a stamp.
// `files` must be spelled as the entries' paths are, since they are matched as paths and not
// looked up on disk.
void PassDigests::forget(const std::vector<std::filesystem::path>& files)
{
    if (files.empty()) {
        return;
    }
    const std::set<std::filesystem::path> unknown(files.begin(), files.end());
    const std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string* name = path(i);
        if (entries[i].record == Entry::Record::Kept && name != nullptr &&
            unknown.contains(pathFromUtf8(*name))) {
            entries[i].record = Entry::Record::None;
        }
    }
}

// The lock is held to the end because the entries are walked twice, once to count the records and
// once to write them, and both walks must give the same ones.
Status PassDigests::write(const std::filesystem::path& file, bool completed) const
{
    const std::lock_guard lock(mutex);
    const bool readAll = reading == DigestCacheUse::Reading::Everything;
    // An entry whose record in the next cache is the last cache's own.
    const auto keepsLastRecord = [](const Entry& entry) {
        return entry.origin == Entry::Origin::Vouched || entry.origin == Entry::Origin::NotLooked;
    };
    const bool unchanged = std::all_of(entries.begin(), entries.end(), keepsLastRecord);
    // What each entry leaves in the next cache: its record, kept from the last cache or made
    // anew, or nothing.
    const auto each = [&](const DigestRecordSink& sink) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string* name = path(i);
            const Entry& entry = entries[i];
            if (name != nullptr && entry.record == Entry::Record::Kept &&
                entry.origin != Entry::Origin::Unreadable) {
                sink({*name, entry.stamp(), digestOf(i, entry)});
            }
        }
    };
    // The count tells when a path left the list: with 100 records in the last cache and 99 here,
    // the cache is written anew although each entry is unchanged.
    std::size_t count = 0;
    each([&count](const DigestRecord&) { ++count; });
    // Each record of the last cache was kept as it was: the cache says all there is to say.
    if (unchanged && !readAll && count == keptRecords) {
        return {};
    }
    // Nothing to vouch for: no cache, and none left of paths no longer listed.
    if (count == 0) {
        std::error_code error;
        platform::removePath(file, error);
        return {};
    }
    // A full read that was cut short keeps the earlier time, so it is not taken for a complete
    // one. Without an earlier time 0 is written, that is 1970: with a setting of 30 days the next
    // pass reads everything again.
    const std::int64_t fullCheckAt = readAll && completed ? now : lastFullCheck.value_or(0);
    return writeDigestCache(file, count, each, fullCheckAt);
}

} // namespace vorn
