#pragma once

#include "core/updater/file_list.h"
#include "core/updater/listed_fetch.h"
#include "core/updater/staging.h"

#include <optional>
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
    // above it, or a file with the same staging name. The others wait until every entry before
    // them is done, as if the list were worked through one by one.
    bool ahead = false;
    // A staging file or resume record of an earlier pass is there for it.
    bool staged = false;
};

// One planned entry per listed entry, in list order. Planning also removes the staging files
// and records that no listed file claims: what transfers left when their process ended, or what
// belongs to files no longer listed.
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
