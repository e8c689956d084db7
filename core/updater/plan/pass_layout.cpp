#include "core/updater/plan/pass_layout.h"

#include "core/common/work_sharing.h"
#include "core/platform/paths.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// A set of texts that views can be looked up in without making a text of them.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept
    {
        return std::hash<std::string_view>{}(text);
    }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Decides which entries may go ahead. Two entries touch the same file when their resolved places
// match letter case aside (a system may ignore it): two spellings of one file are never worked
// on at once.
void markAhead(std::vector<PlannedEntry>& plan, const std::vector<std::string>& places)
{
    TextSet written;
    TextSet folders;
    TextSet stagingNames;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        PlannedEntry& entry = plan[i];
        if (!entry.path) {
            continue;
        }
        std::string key = places[i];
        // The staging names of two entries are the same when their folders and stems are.
        const std::size_t slash = entry.path->rfind('/');
        std::string staging =
            (slash == std::string::npos ? std::string() : entry.path->substr(0, slash + 1)) +
            entry.stem.text();
        bool free =
            !written.contains(key) && !folders.contains(key) && !stagingNames.contains(staging);
        const std::string_view place = key;
        for (std::size_t slash = place.find('/', 1); slash != std::string_view::npos;
             slash = place.find('/', slash + 1)) {
            const std::string_view folder = place.substr(0, slash);
            free = free && !written.contains(folder);
            if (!folders.contains(folder)) {
                folders.emplace(folder);
            }
        }
        entry.turn = free ? PlannedEntry::Turn::Ahead : PlannedEntry::Turn::InOrder;
        written.insert(std::move(key));
        stagingNames.insert(std::move(staging));
    }
}

} // namespace

std::vector<PlannedEntry> layOutPass(const std::vector<FileEntry>& files)
{
    std::vector<PlannedEntry> plan(files.size());
    // The resolved places, kept as the keys markAhead compares: a path object per entry would
    // cost several times as much for a long list.
    std::vector<std::string> places(files.size());
    // A long list is looked at on every core, in runs of entries that share a guard (and what it
    // learnt of their folders); each run writes its own entries only.
    const std::size_t runs = std::min<std::size_t>(64, (files.size() + 255) / 256);
    shareAmongCores(runs, [&](std::size_t run) {
        PathGuard guard;
        fs::path place;
        const std::size_t end = (run + 1) * files.size() / runs;
        for (std::size_t i = run * files.size() / runs; i < end; ++i) {
            plan[i].path = guard.clean(files[i].Path, FinalLink::Follow, &place);
            if (plan[i].path) {
                places[i] = placeKey(place);
                plan[i].stem = stagingStemFor(*plan[i].path);
            }
        }
        return true;
    });
    markAhead(plan, places);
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
