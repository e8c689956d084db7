#pragma once

#include "core/updater/list/file_list.h"
#include "core/updater/staging/staging.h"

#include <optional>
#include <string>
#include <vector>

namespace vorn {

// Where each listed entry's file lives and which entries may be worked on before their turn,
// worked out once from the whole list before anything is hashed.
struct PlannedEntry {
    // Cleaned; none when the path leads outside the game folder (the entry is skipped).
    std::optional<std::string> path;
    StagingStem stem; // of its staging names (with a path): stagingNamesFor(*path, stem)
    // Hashed and fetched ahead of its turn: no earlier entry writes its file, or a file in or
    // above it, or a file with the same staging name. The others wait until every entry before
    // them is done, as if the list were worked through one by one.
    enum class Turn { Ahead, InOrder };
    Turn turn = Turn::InOrder;
};

// One planned entry per listed entry, in list order. Reads the folders on the way (links are
// resolved where they stand) and changes nothing.
std::vector<PlannedEntry> layOutPass(const std::vector<FileEntry>& files);

// The planned entries' paths and stems, for cleanUpStaging.
std::vector<StagingTarget> stagingTargets(const std::vector<PlannedEntry>& entries);

} // namespace vorn
