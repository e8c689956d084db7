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
    const std::int64_t days = std::min(fullCheckDays, longestFullCheckDays);
    // A last check in the future is a clock that was wrong then or is wrong now: read it all.
    if (*lastFullCheck > now + secondsPerDay || now - *lastFullCheck >= days * secondsPerDay) {
        return DigestCacheUse::Reading::Everything;
    }
    return DigestCacheUse::Reading::Changed;
}

PassDigests::PassDigests(std::size_t entries, PathOf path, ListedOf listed,
                         const DigestCacheUse& use)
    : path(std::move(path))
    , listed(std::move(listed))
    , lastCache(use.file.empty() ? DigestCache() : DigestCache::read(use.file))
    , reading(readingFor(use.fullCheckDays, lastCache.lastFullCheck(), use.now))
    , now(use.now)
    , keptRecords(lastCache.size())
    , lastFullCheck(lastCache.lastFullCheck())
    , entries(entries)
{
}

void PassDigests::vouchAhead(const std::vector<const std::string*>& paths)
{
    if (reading == DigestCacheUse::Reading::Changed && lastCache.size() != 0) {
        // Each item writes its own entry only, before anything else reads one; a vouched file
        // that is not the listed one (rare) keeps its digest.
        shareAmongCores(paths.size(), [&](std::size_t i) {
            if (paths[i] == nullptr) {
                return true;
            }
            const auto stamp = platform::identityAt(pathFromUtf8(*paths[i]));
            if (!stamp) {
                return true;
            }
            if (const auto digest = lastCache.vouchFor(*paths[i], *stamp)) {
                if (digestFromHex(listed(i)) == digest) {
                    entries[i].origin = Entry::Origin::Vouched;
                } else {
                    record(i, Entry::Origin::Vouched, {stamp, *digest});
                }
            }
            return true;
        });
    }
    // Also when every file is read: the next cache takes what it needs from the file again. Moved
    // out rather than assigned an empty cache, which would keep the bytes' buffer.
    {
        const DigestCache letGo = std::move(lastCache);
    }
    lastCache = DigestCache();
    released = true;
}

bool PassDigests::vouched(std::size_t index) const
{
    const std::lock_guard lock(mutex);
    return entries[index].origin == Entry::Origin::Vouched;
}

void PassDigests::record(std::size_t index, Entry::Origin origin, const Fresh& found)
{
    const std::lock_guard lock(mutex);
    entries[index].origin = origin;
    if (origin != Entry::Origin::NotLooked && origin != Entry::Origin::Unreadable) {
        entries[index].fresh = static_cast<std::uint32_t>(fresh.size() + 1);
        fresh.push_back(found);
    } else {
        entries[index].fresh = 0;
    }
}

void PassDigests::looked(std::size_t index, const LocalDigest& local)
{
    switch (local.origin) {
    case LocalDigest::Origin::Unreadable:
        record(index, Entry::Origin::Unreadable, {});
        return;
    case LocalDigest::Origin::Read:
        record(index, Entry::Origin::Read, {local.stamp, local.digest});
        return;
    case LocalDigest::Origin::Vouched:
        record(index, Entry::Origin::Vouched, {local.stamp, local.digest});
        return;
    }
}

std::optional<LocalDigest> PassDigests::local(std::size_t index) const
{
    Entry entry;
    Fresh found;
    {
        const std::lock_guard lock(mutex);
        entry = entries[index];
        if (entry.fresh != 0) {
            found = fresh[entry.fresh - 1];
        }
    }
    switch (entry.origin) {
    case Entry::Origin::NotLooked:
        return std::nullopt;
    case Entry::Origin::Unreadable:
        return LocalDigest{};
    case Entry::Origin::Vouched:
        if (entry.fresh == 0) {
            // Vouched for as the listed file: its digest is the listed one.
            return LocalDigest{LocalDigest::Origin::Vouched,
                               digestFromHex(listed(index)).value_or(Sha256Digest{}), std::nullopt};
        }
        return LocalDigest{LocalDigest::Origin::Vouched, found.digest, found.stamp};
    case Entry::Origin::Read:
    case Entry::Origin::Installed:
    case Entry::Origin::InstalledOnDisk:
        break;
    }
    return LocalDigest{LocalDigest::Origin::Read, found.digest, found.stamp};
}

void PassDigests::installed(std::size_t index, std::string_view digest, OnDisk onDisk)
{
    const std::string* name = path(index);
    Fresh found;
    if (name != nullptr) {
        found.stamp = platform::identityAt(pathFromUtf8(*name));
    }
    const auto bytes = digestFromHex(digest);
    if (!bytes || (found.stamp && found.stamp->kind != platform::FileIdentity::Kind::Regular)) {
        found.stamp.reset();
    }
    found.digest = bytes.value_or(Sha256Digest{});
    record(index,
           onDisk == OnDisk::Already ? Entry::Origin::InstalledOnDisk : Entry::Origin::Installed,
           found);
}

std::vector<std::filesystem::path> PassDigests::unflushed() const
{
    const std::lock_guard lock(mutex);
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry::Origin origin = entries[i].origin;
        if (origin == Entry::Origin::Read || origin == Entry::Origin::Installed) {
            if (const std::string* name = path(i)) {
                files.push_back(pathFromUtf8(*name));
            }
        }
    }
    return files;
}

void PassDigests::forget(const std::vector<std::filesystem::path>& files)
{
    if (files.empty()) {
        return;
    }
    const std::set<std::filesystem::path> unknown(files.begin(), files.end());
    const std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string* name = path(i);
        if (entries[i].fresh != 0 && name != nullptr && unknown.contains(pathFromUtf8(*name))) {
            fresh[entries[i].fresh - 1].stamp.reset();
        }
    }
}

Status PassDigests::write(const std::filesystem::path& file, bool completed) const
{
    const std::lock_guard lock(mutex);
    const bool readAll = reading == DigestCacheUse::Reading::Everything;
    // An entry whose record in the next cache is the last cache's own.
    const auto keepsLastRecord = [](const Entry& entry) {
        return entry.origin == Entry::Origin::Vouched || entry.origin == Entry::Origin::NotLooked;
    };
    const bool unchanged = std::all_of(entries.begin(), entries.end(), keepsLastRecord);
    if (unchanged && !readAll && released) {
        // Each record of the last cache was vouched for: the cache says all there is to say.
        const auto vouched = std::count_if(entries.begin(), entries.end(), [](const Entry& entry) {
            return entry.origin == Entry::Origin::Vouched;
        });
        if (static_cast<std::size_t>(vouched) == keptRecords) {
            return {};
        }
    }
    // The last cache's records, for the entries this pass vouched for or did not come to: read
    // again where they were let go, and none (those files are read next time) where that fails.
    const bool needsLast = std::any_of(entries.begin(), entries.end(), keepsLastRecord);
    const DigestCache reread = released && needsLast ? DigestCache::read(file) : DigestCache();
    const DigestCache& last = released ? reread : lastCache;
    // What each entry leaves in the next cache: its new record, the last cache's, or nothing.
    const auto each = [&](const DigestRecordSink& sink) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string* name = path(i);
            if (name == nullptr) {
                continue;
            }
            const Entry& entry = entries[i];
            switch (entry.origin) {
            case Entry::Origin::NotLooked:
            case Entry::Origin::Vouched:
                // A record too new to be trusted must not become trusted by moving to a newer
                // cache; the next pass reads its file.
                if (auto record = last.find(*name); record && last.settled(*record)) {
                    record->path = *name;
                    sink(*record);
                }
                break;
            case Entry::Origin::Read:
            case Entry::Origin::Installed:
            case Entry::Origin::InstalledOnDisk:
                if (const Fresh& found = fresh[entry.fresh - 1]; found.stamp) {
                    sink({*name, *found.stamp, found.digest});
                }
                break;
            case Entry::Origin::Unreadable:
                break;
            }
        }
    };
    std::size_t count = 0;
    each([&count](const DigestRecord&) { ++count; });
    if (unchanged && count == last.size() && !readAll) {
        return {};
    }
    // Nothing to vouch for: no cache, and none left of paths no longer listed.
    if (count == 0) {
        std::error_code error;
        platform::removePath(file, error);
        return {};
    }
    const std::int64_t fullCheckAt = readAll && completed ? now : lastFullCheck.value_or(0);
    return writeDigestCache(file, count, each, fullCheckAt);
}

} // namespace vorn
