#include "core/updater/pass/pass_digests.h"

#include "core/common/file_io.h"
#include "core/common/work_sharing.h"
#include "core/updater/hashing/file_digest.h"

#include <algorithm>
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

PassDigests::PassDigests(std::size_t entries, DigestCacheUse use)
    : use(std::move(use))
    , entries(entries)
{
}

const DigestCache* PassDigests::cache() const
{
    return use.reading == DigestCacheUse::Reading::Changed ? &use.cache : nullptr;
}

void PassDigests::vouchAhead(const std::vector<const std::string*>& paths)
{
    const DigestCache* vouching = cache();
    if (vouching == nullptr || vouching->size() == 0) {
        return;
    }
    // Each item writes its own entry only.
    shareAmongCores(paths.size(), [&](std::size_t i) {
        if (paths[i] == nullptr) {
            return true;
        }
        const auto stamp = platform::identityAt(pathFromUtf8(*paths[i]));
        if (!stamp) {
            return true;
        }
        if (const auto digest = vouching->vouchFor(*paths[i], *stamp)) {
            entries[i] = {Entry::Origin::Vouched, stamp, *digest};
        }
        return true;
    });
}

std::optional<LocalDigest> PassDigests::vouched(std::size_t index) const
{
    const Entry& entry = entries[index];
    if (entry.origin != Entry::Origin::Vouched) {
        return std::nullopt;
    }
    return LocalDigest{LocalDigest::Origin::Vouched, entry.digest, entry.stamp};
}

void PassDigests::looked(std::size_t index, const LocalDigest& local)
{
    Entry& entry = entries[index];
    switch (local.origin) {
    case LocalDigest::Origin::Unreadable:
        entry.origin = Entry::Origin::Unreadable;
        break;
    case LocalDigest::Origin::Read:
        entry.origin = Entry::Origin::Read;
        break;
    case LocalDigest::Origin::Vouched:
        entry.origin = Entry::Origin::Vouched;
        break;
    }
    entry.stamp = local.stamp;
    entry.digest = local.digest;
}

void PassDigests::installed(std::size_t index, const std::string& path, const std::string& digest)
{
    Entry& entry = entries[index];
    entry.origin = Entry::Origin::Installed;
    entry.stamp = platform::identityAt(pathFromUtf8(path));
    const auto bytes = digestFromHex(digest);
    if (!bytes || (entry.stamp && entry.stamp->kind != platform::FileIdentity::Kind::Regular)) {
        entry.stamp.reset();
    }
    entry.digest = bytes.value_or(Sha256Digest{});
}

std::vector<std::filesystem::path>
PassDigests::unflushed(const std::function<const std::string*(std::size_t)>& path) const
{
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry::Origin origin = entries[i].origin;
        if ((origin == Entry::Origin::Read || origin == Entry::Origin::Installed) && path(i)) {
            files.push_back(pathFromUtf8(*path(i)));
        }
    }
    return files;
}

Status PassDigests::write(const std::filesystem::path& file,
                          const std::function<const std::string*(std::size_t)>& path,
                          bool completed) const
{
    std::vector<DigestRecord> records;
    records.reserve(entries.size());
    bool unchanged = true;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string* name = path(i);
        if (name == nullptr) {
            continue;
        }
        const Entry& entry = entries[i];
        if (entry.origin == Entry::Origin::NotLooked) {
            if (auto kept = use.cache.find(*name)) {
                kept->path = *name;
                records.push_back(*kept);
            }
            continue;
        }
        unchanged = unchanged && entry.origin == Entry::Origin::Vouched;
        if (entry.stamp) {
            records.push_back({*name, *entry.stamp, entry.digest});
        }
    }
    const bool readAll = use.reading == DigestCacheUse::Reading::Everything;
    const std::int64_t lastFullCheck =
        readAll && completed ? use.now : use.cache.lastFullCheck().value_or(0);
    if (unchanged && records.size() == use.cache.size() && !readAll) {
        return {};
    }
    // Nothing to vouch for: no cache, and none left of paths no longer listed.
    if (records.empty()) {
        std::error_code error;
        platform::removePath(file, error);
        return {};
    }
    return writeDigestCache(file, records, lastFullCheck);
}

} // namespace vorn
