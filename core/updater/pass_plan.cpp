#include "core/updater/pass_plan.h"

#include "core/common/file_io.h"
#include "core/common/text.h"
#include "core/platform/paths.h"
#include "core/updater/staging.h"

#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace vorn {
namespace {

namespace fs = std::filesystem;

std::string fileNameOf(const fs::path& path)
{
    const std::u8string name = path.filename().u8string();
    return {reinterpret_cast<const char*>(name.data()), name.size()};
}

// A resolved place as a key that matches whatever the spelling: links resolved, letter case aside.
std::string placeKey(const fs::path& place)
{
    const std::u8string text = place.generic_u8string();
    return asciiLower(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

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
        entry.ahead = free;
        written.insert(std::move(key));
        stagingNames.insert(std::move(staging));
    }
}

// Removes the staging files no entry claims and marks the entries whose files are there. Claims
// are gathered per folder as resolved, so entries that reach one folder under different names
// (through a link, in another letter case) claim together: each spelling's clean-up spares what
// the others claim.
void claimStaging(std::vector<PlannedEntry>& plan)
{
    struct Claim {
        std::set<std::string> spellings; // the cleaned folder paths that reach it
        std::set<std::string> names;
        std::set<std::string> found; // the claimed names that are there
    };
    std::map<std::string, Claim> claims;
    std::map<std::string, Claim*, std::less<>> bySpelling; // each spelling resolved once
    std::vector<Claim*> claimOf(plan.size(), nullptr);
    std::string_view lastSpelling;
    Claim* last = nullptr;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (!plan[i].path) {
            continue;
        }
        const std::string& path = *plan[i].path;
        const std::size_t slash = path.rfind('/');
        const std::string_view folder = slash == std::string::npos
                                            ? std::string_view(".")
                                            : std::string_view(path).substr(0, slash);
        // A list usually names the files of one folder one after another.
        if (last == nullptr || folder != lastSpelling) {
            auto at = bySpelling.find(folder);
            if (at == bySpelling.end()) {
                std::error_code error;
                const fs::path real = fs::weakly_canonical(pathFromUtf8(folder), error);
                const std::string key = error ? std::string(folder) : placeKey(real);
                Claim& claim = claims[key];
                claim.spellings.emplace(folder);
                at = bySpelling.emplace(std::string(folder), &claim).first;
            }
            last = at->second;
            lastSpelling = at->first;
        }
        claimOf[i] = last;
        last->names.insert(fileNameOf(plan[i].staging.part));
        last->names.insert(fileNameOf(plan[i].staging.record));
        last->names.insert(fileNameOf(plan[i].staging.patch));
    }
    for (auto& [key, claim] : claims) {
        for (const std::string& folder : claim.spellings) {
            claim.found.merge(removeLeftoverStagingFiles(folder, claim.names));
        }
    }
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (claimOf[i] != nullptr && !claimOf[i]->found.empty()) {
            const StagingNames& names = plan[i].staging;
            const std::set<std::string>& found = claimOf[i]->found;
            plan[i].staged = found.contains(fileNameOf(names.part)) ||
                             found.contains(fileNameOf(names.record)) ||
                             found.contains(fileNameOf(names.patch));
        }
    }
}

} // namespace

std::vector<PlannedEntry> planPass(const std::vector<FileEntry>& files)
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
    claimStaging(plan);
    return plan;
}

Operation planOperation(const FileEntry& entry, const PlannedEntry& planned,
                        const std::string& localDigest, std::optional<KeptPart>& kept)
{
    kept.reset();
    if (!planned.path) {
        return Operation::Skip;
    }
    if (localDigest == entry.SHA256) {
        if (planned.staged) {
            discardPatch(planned.staging);
        }
        return Operation::Keep;
    }
    // An entry that waited for its turn may find what an earlier entry of the same name left.
    if (planned.staged || !planned.ahead) {
        kept = findKeptPart(listedFetchOf(entry, planned, {}));
    }
    Operation operation = Operation::FetchWhole;
    if (kept) {
        operation = Operation::Resume;
    } else if (!entry.ChunkIndex.empty() && !localDigest.empty()) {
        // A local file that could be read (it has a digest) may hold most of the new one.
        operation = Operation::Patch;
    }
    // A patch an earlier pass cut is of use to a patch only.
    if (operation != Operation::Patch && (planned.staged || !planned.ahead)) {
        discardPatch(planned.staging);
    }
    return operation;
}

ListedFetch listedFetchOf(const FileEntry& entry, const PlannedEntry& planned,
                          const net::HttpLimits& limits)
{
    return {entry.URL, planned.path.value_or(std::string()), entry.SHA256, limits};
}

} // namespace vorn
