#pragma once

#include "core/updater/list/file_list.h"
#include "core/updater/staging/staging.h"

#include <optional>
#include <string>

namespace vorn {

// What the pass does with one listed entry.
enum class Operation {
    Skip,       // the path leads outside the game folder: nothing is shown, hashed or fetched
    Keep,       // the local file matches the listed digest
    FetchWhole, // a plain request for the whole file
    Resume,     // a ranged request continuing the part an earlier pass kept
    Patch,      // the local file is an older version and the entry names a chunk index
};

// Whether the file a fetch installs is one of the running launcher's own (its program or a library
// loaded into it): such a file is replaced while in use, and runs on as it was until the launcher
// starts again.
enum class Target { GameFile, RunningProgramFile };

// Staging files an earlier pass or entry left that the operation cannot use; the executor removes
// them before it carries the operation out.
enum class Discard {
    Nothing,
    Patch,         // the patch's staging file
    PartAndRecord, // the part file and its resume record
    All,           // all three
};

// Whether the store of kept indexes (index_store.h) names files other than the entry's own, whose
// chunks a patch may copy.
enum class KeptSeeds { None, Some };

// What is known of one entry on disk once its turn has come.
struct EntryOnDisk {
    std::optional<std::string> path; // cleaned; none when it leads outside the game folder
    std::string digest; // the local file's; empty when there is none or it cannot be read
    // What sits at its staging names, when an earlier pass (or, for an entry that waited, an
    // earlier entry) may have left something there; none when nothing can be there.
    std::optional<StagingLeftovers> leftovers;
    Target target = Target::GameFile;
    KeptSeeds seeds = KeptSeeds::None;
};

// One entry's plan: the operation and what it needs.
struct EntryPlan {
    Operation operation = Operation::Skip;
    std::optional<KeptPart> kept; // Resume: the part to continue
    std::string chunkIndexURL;    // Patch: where the chunk index of the new file is
    Discard discard = Discard::Nothing;
    Target target = Target::GameFile; // for the operations that fetch

    bool fetches() const
    {
        return operation == Operation::FetchWhole || operation == Operation::Resume ||
               operation == Operation::Patch;
    }
};

// The plan for `entry`, from what is on disk. Touches no file. A kept part goes before a patch:
// the whole file resumed from it is no worse. A part is kept when its record names the same path,
// URL and digest, the part file holds at least the recorded bytes, and they are no more than the
// file may have (largestSizeOf); and, without a record, when it has exactly the listed size (a
// file received whole, which the digest then vouches for). An entry with a chunk index is patched
// from a local file that could be read, and, where there is none, from the seeds the store names
// (the patch hands over to the whole file when they hold nothing of it).
EntryPlan planEntry(const FileEntry& entry, const EntryOnDisk& disk);

// One line for a diagnostic or a test: "<path>: <operation>[, <what it needs>]".
std::string describe(const FileEntry& entry, const EntryPlan& plan);

} // namespace vorn
