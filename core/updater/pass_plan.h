#pragma once

#include "core/platform/paths.h"
#include "core/updater/file_list.h"
#include "core/updater/listed_fetch.h"
#include "core/updater/staging.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorn {

// What the pass does with one listed entry.
enum class Operation {
    Skip,       // the path leads outside the game folder: nothing is shown, hashed or fetched
    Keep,       // the local file matches the listed digest
    FetchWhole, // a plain request for the whole file
    Resume,     // a ranged request continuing the part an earlier pass kept
    Patch,      // the local file is an older version and the entry names a chunk index
};

// One entry as planned before anything is hashed.
struct PlannedEntry {
    std::optional<std::string> path; // cleaned; empty when the entry is skipped
    StagingNames staging;            // where its file is received (with a path)
    // Hashed and fetched ahead of its turn: no earlier entry writes its file, or a file in or
    // above it, or a file with the same staging name, and its own name is no staging name (the
    // clean-up may remove such a file while entries are hashed ahead). The others wait until
    // every entry before them is done, as if the list were worked through one by one.
    bool ahead = false;
    // A staging file or resume record of an earlier pass is there for it.
    bool staged = false;
};

// Plans a list's entries one by one, in list order, so that work on the first can start while
// later ones are planned; then, once all are planned, removes the staging files and records that
// no listed file claims (what transfers left when their process ended, or what belongs to files
// no longer listed) and marks the entries whose staging files are there. Until then no entry's
// `staged` is known, and nothing at a staging name may be touched. Used on one thread.
class PassPlanner final {
public:
    PlannedEntry next(const FileEntry& entry);
    static void claimStaging(std::vector<PlannedEntry>& plan);

private:
    PathGuard guard;
    // What the entries planned so far write, the folders above those, their staging names.
    std::set<std::string> written;
    std::set<std::string> folders;
    std::set<std::string> stagingNames;
};

// One planned entry per listed entry, in list order, with the staging clean-up done.
std::vector<PlannedEntry> planPass(const std::vector<FileEntry>& files);

// The operation for an entry whose local digest is known. For Resume, `kept` receives the part;
// a staging file that no fitting record vouches for is removed on the way. A kept part goes before
// a patch: the whole file resumed from it is no worse.
Operation planOperation(const FileEntry& entry, const PlannedEntry& planned,
                        const std::string& localDigest, std::optional<KeptPart>& kept);

// How an entry that needs its file is fetched.
ListedFetch listedFetchOf(const FileEntry& entry, const PlannedEntry& planned,
                          const net::HttpLimits& limits);

} // namespace vorn
