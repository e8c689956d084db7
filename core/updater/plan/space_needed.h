#pragma once

#include "core/updater/list/file_list.h"
#include "core/updater/plan/entry_plan.h"

#include <cstdint>

namespace vorn {

// The bytes that `plan` writes on the game folder's volume before its file is installed: a
// whole fetch or a patch stages the whole new file beside the old one, which stays until the
// rename; a resume writes only what its kept part lacks. Nothing for an entry that is kept or
// skipped, or whose size the list does not give (only what is known is counted).
std::uint64_t bytesToWrite(const FileEntry& entry, const EntryPlan& plan);

} // namespace vorn
