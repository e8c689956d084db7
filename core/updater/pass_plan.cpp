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
        const std::u8string place = places[i].generic_u8string();
        const std::string key =
            asciiLower(std::string_view(reinterpret_cast<const char*>(place.data()), place.size()));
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

// Removes the staging files no entry claims and marks the entries whose files are there.
void claimStaging(std::vector<PlannedEntry>& plan)
{
    std::map<std::string, std::set<std::string>> claimed;
    for (const PlannedEntry& entry : plan) {
        if (entry.path) {
            auto& folder = claimed[folderOf(*entry.path)];
            folder.insert(fileNameOf(entry.staging.part));
            folder.insert(fileNameOf(entry.staging.record));
        }
    }
    std::set<std::pair<std::string, std::string>> found; // folder and file name
    for (const auto& [folder, names] : claimed) {
        for (const std::string& name : removeLeftoverStagingFiles(folder, names)) {
            found.emplace(folder, name);
        }
    }
    for (PlannedEntry& entry : plan) {
        if (entry.path) {
            const std::string folder = folderOf(*entry.path);
            entry.staged = found.contains({folder, fileNameOf(entry.staging.part)}) ||
                           found.contains({folder, fileNameOf(entry.staging.record)});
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
        return Operation::Keep;
    }
    // An entry that waited for its turn may find what an earlier entry of the same name left.
    if (planned.staged || !planned.ahead) {
        kept = findKeptPart(listedFetchOf(entry, planned, {}));
    }
    return kept ? Operation::Resume : Operation::FetchWhole;
}

ListedFetch listedFetchOf(const FileEntry& entry, const PlannedEntry& planned,
                          const net::HttpLimits& limits)
{
    return {entry.URL, planned.path.value_or(std::string()), entry.SHA256, limits};
}

} // namespace vorn
