#include "core/updater/plan/space_needed.h"

namespace vorn {

std::uint64_t bytesToWrite(const FileEntry& entry, const EntryPlan& plan)
{
    if (!plan.fetches() || !entry.Size) {
        return 0;
    }
    if (plan.operation == Operation::Resume && plan.kept) {
        return *entry.Size > plan.kept->bytes ? *entry.Size - plan.kept->bytes : 0;
    }
    return *entry.Size;
}

} // namespace vorn
