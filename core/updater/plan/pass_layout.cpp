#include "core/updater/plan/pass_layout.h"

#include "core/common/work_sharing.h"
#include "core/platform/paths.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// What markAhead compares of an entry, as hashes of the texts: the resolved place (letter case
// aside), each folder above it, and its staging names' folder and stem. Two texts with the same
// hash only make an entry wait for its turn, which is always safe, so hashes are enough; for a
// long list they take a fraction of what the texts would.
struct AheadKeys {
    std::size_t place = 0;
    std::size_t staging = 0;
    const std::vector<std::size_t>* above = nullptr; // the folder hashes of the entry's run
    std::uint32_t firstFolder = 0;                   // the entry's first among them
    std::uint32_t folders = 0;
};

std::size_t hashOf(std::string_view text)
{
    return std::hash<std::string_view>{}(text);
}

// An entry's keys; the hashes of the folders above its place go to `folders`.
AheadKeys aheadKeys(const PlannedEntry& entry, const fs::path& place,
                    std::vector<std::size_t>& folders)
{
    const std::string key = placeKey(place);
    AheadKeys keys;
    keys.place = hashOf(key);
    keys.above = &folders;
    keys.firstFolder = static_cast<std::uint32_t>(folders.size());
    const std::string_view text = key;
    for (std::size_t slash = text.find('/', 1); slash != std::string_view::npos;
         slash = text.find('/', slash + 1)) {
        folders.push_back(hashOf(text.substr(0, slash)));
    }
    keys.folders = static_cast<std::uint32_t>(folders.size()) - keys.firstFolder;
    // The staging names of two entries are the same when their folders and stems are.
    const std::size_t slash = entry.path->rfind('/');
    keys.staging =
        hashOf((slash == std::string::npos ? std::string() : entry.path->substr(0, slash + 1)) +
               entry.stem.text());
    return keys;
}

// A set of hashes in one table (open addressing, at most half full, 0 marking a free slot): a
// node per hash would cost several times as much for a long list.
class HashSet {
public:
    explicit HashSet(std::size_t expected)
        : slots(std::bit_ceil(std::max<std::size_t>(16, expected * 2)), 0)
    {
    }

    bool contains(std::size_t hash) const
    {
        hash = stored(hash);
        for (std::size_t at = slotOf(hash);; at = (at + 1) & (slots.size() - 1)) {
            if (slots[at] == 0) {
                return false;
            }
            if (slots[at] == hash) {
                return true;
            }
        }
    }

    void insert(std::size_t hash)
    {
        if ((count + 1) * 2 > slots.size()) {
            grow();
        }
        hash = stored(hash);
        std::size_t at = slotOf(hash);
        for (; slots[at] != 0; at = (at + 1) & (slots.size() - 1)) {
            if (slots[at] == hash) {
                return;
            }
        }
        slots[at] = hash;
        ++count;
    }

private:
    // A hash of 0 is kept as 1: it only makes another text with the hash 1 seem seen.
    static std::size_t stored(std::size_t hash) { return hash == 0 ? 1 : hash; }

    std::size_t slotOf(std::size_t hash) const
    {
        // The hashes are the standard library's of texts; mixed again, so that the low bits that
        // pick the slot depend on all of them.
        return (hash * 0x9E3779B97F4A7C15ULL >> 17) & (slots.size() - 1);
    }

    void grow()
    {
        std::vector<std::size_t> old(slots.size() * 2, 0);
        old.swap(slots);
        count = 0;
        for (const std::size_t hash : old) {
            if (hash != 0) {
                insert(hash);
            }
        }
    }

    std::vector<std::size_t> slots;
    std::size_t count = 0;
};

// Decides which entries may go ahead. Two entries touch the same file when their resolved places
// match letter case aside (a system may ignore it): two spellings of one file are never worked
// on at once.
void markAhead(std::vector<PlannedEntry>& plan, const std::vector<AheadKeys>& keys)
{
    HashSet written(plan.size());
    HashSet folders(plan.size() / 8);
    HashSet stagingNames(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        PlannedEntry& entry = plan[i];
        if (!entry.path) {
            continue;
        }
        const AheadKeys& key = keys[i];
        bool free = !written.contains(key.place) && !folders.contains(key.place) &&
                    !stagingNames.contains(key.staging);
        const std::vector<std::size_t>& above = *key.above;
        for (std::uint32_t f = key.firstFolder; f < key.firstFolder + key.folders; ++f) {
            free = free && !written.contains(above[f]);
            folders.insert(above[f]);
        }
        entry.turn = free ? PlannedEntry::Turn::Ahead : PlannedEntry::Turn::InOrder;
        written.insert(key.place);
        stagingNames.insert(key.staging);
    }
}

} // namespace

std::vector<PlannedEntry> layOutPass(const std::vector<FileEntry>& files)
{
    std::vector<PlannedEntry> plan(files.size());
    std::vector<AheadKeys> keys(files.size());
    // A long list is looked at on every core, in runs of entries that share a guard (and what it
    // learnt of their folders); each run writes its own entries only.
    const std::size_t runs = std::min<std::size_t>(64, (files.size() + 255) / 256);
    std::vector<std::vector<std::size_t>> runFolders(runs);
    shareAmongCores(runs, [&](std::size_t run) {
        PathGuard guard;
        fs::path place;
        const std::size_t end = (run + 1) * files.size() / runs;
        for (std::size_t i = run * files.size() / runs; i < end; ++i) {
            plan[i].path = guard.clean(files[i].Path, FinalLink::Follow, &place);
            if (plan[i].path) {
                plan[i].stem = stagingStemFor(*plan[i].path);
                keys[i] = aheadKeys(plan[i], place, runFolders[run]);
            }
        }
        return true;
    });
    markAhead(plan, keys);
    return plan;
}

std::vector<StagingTarget> stagingTargets(const std::vector<PlannedEntry>& entries)
{
    std::vector<StagingTarget> targets(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].path) {
            targets[i] = {&*entries[i].path, &entries[i].stem};
        }
    }
    return targets;
}

} // namespace vorn
