#include "core/updater/plan/pass_layout.h"

#include "core/platform/paths.h"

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
void markAhead(std::vector<PlannedEntry>& plan, const std::vector<fs::path>& places)
{
    TextSet written;
    TextSet folders;
    TextSet stagingNames;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        PlannedEntry& entry = plan[i];
        if (!entry.path) {
            continue;
        }
        std::string key = placeKey(places[i]);
        std::string staging = entry.staging.part.generic_string();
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
    std::vector<fs::path> places(files.size());
    PathGuard guard;
    for (std::size_t i = 0; i < files.size(); ++i) {
        plan[i].path = guard.clean(files[i].Path, FinalLink::Follow, &places[i]);
        if (plan[i].path) {
            plan[i].staging = stagingNamesFor(*plan[i].path);
        }
    }
    markAhead(plan, places);
    return plan;
}

std::vector<StagingTarget> stagingTargets(const std::vector<PlannedEntry>& entries)
{
    std::vector<StagingTarget> targets(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].path) {
            targets[i] = {&*entries[i].path, &entries[i].staging};
        }
    }
    return targets;
}

} // namespace vorn
