#include "core/updater/pass_plan.h"

#include "core/common/file_io.h"
#include "core/common/text.h"
#include "core/platform/paths.h"
#include "core/updater/staging.h"

#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

namespace vorn {
namespace {

namespace fs = std::filesystem;

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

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

// Decides which entries may go ahead. Two entries touch the same file when their resolved places
// match letter case aside (a system may ignore it): two spellings of one file are never worked
// on at once.
void markAhead(std::vector<PlannedEntry>& plan, const std::vector<fs::path>& places)
{
    std::set<std::string> written;
    std::set<std::string> folders;
    std::set<std::string> stagingNames;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        PlannedEntry& entry = plan[i];
        if (!entry.path) {
            continue;
        }
        const std::string key = placeKey(places[i]);
        std::vector<std::string> above;
        for (std::size_t slash = key.find('/', 1); slash != std::string::npos;
             slash = key.find('/', slash + 1)) {
            above.push_back(key.substr(0, slash));
        }
        const std::string staging = entry.staging.part.generic_string();
        bool free =
            !written.contains(key) && !folders.contains(key) && !stagingNames.contains(staging);
        for (const std::string& folder : above) {
            free = free && !written.contains(folder);
        }
        entry.ahead = free;
        written.insert(key);
        folders.insert(above.begin(), above.end());
        stagingNames.insert(staging);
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
    };
    std::map<std::string, Claim> claims;
    std::map<std::string, std::string> resolved; // folder spelling to key, each looked at once
    std::vector<std::string> keys(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (plan[i].path) {
            const std::string folder = folderOf(*plan[i].path);
            auto [at, added] = resolved.try_emplace(folder);
            if (added) {
                std::error_code error;
                const fs::path real = fs::weakly_canonical(pathFromUtf8(folder), error);
                at->second = error ? folder : placeKey(real);
            }
            keys[i] = at->second;
            Claim& claim = claims[keys[i]];
            claim.spellings.insert(folder);
            claim.names.insert(fileNameOf(plan[i].staging.part));
            claim.names.insert(fileNameOf(plan[i].staging.record));
            claim.names.insert(fileNameOf(plan[i].staging.patch));
        }
    }
    std::set<std::pair<std::string, std::string>> found; // folder key and file name
    for (const auto& [key, claim] : claims) {
        for (const std::string& folder : claim.spellings) {
            for (const std::string& name : removeLeftoverStagingFiles(folder, claim.names)) {
                found.emplace(key, name);
            }
        }
    }
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (plan[i].path) {
            const StagingNames& names = plan[i].staging;
            plan[i].staged = found.contains({keys[i], fileNameOf(names.part)}) ||
                             found.contains({keys[i], fileNameOf(names.record)}) ||
                             found.contains({keys[i], fileNameOf(names.patch)});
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
