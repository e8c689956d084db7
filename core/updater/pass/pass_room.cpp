/*
 * Sums the bytes a pass plans to write, checks the sum against the free space, and then measures
 * progress towards it.
 */
#include "core/updater/pass/pass_room.h"

#include "core/updater/plan/space_needed.h"

#include <algorithm>
#include <utility>

namespace vorn {

PassRoom::PassRoom(GameFolder folder, FreeSpaceSource freeSpace)
    : folder(folder)
    , freeSpace(std::move(freeSpace))
{
}

void PassRoom::count(const FileEntry& entry, const EntryPlan& plan)
{
    // Entries planned at their turn are counted after the decision too, so the total can still
    // grow.
    needed += bytesToWrite(entry, plan);
    if (plan.fetches() && !entry.Size) {
        unsized = true;
    }
}

void PassRoom::decide(const std::filesystem::path& gameFolder)
{
    if (auto fits = checkRoom(needed, gameFolder, folder, freeSpace); !fits.ok()) {
        refusal = fits.error();
        current = State::Refused;
    } else {
        current = State::Fits;
    }
}

Status PassRoom::verdict() const
{
    // Also a success before decide has run, so callers check decided() first.
    return refusal ? Status(*refusal) : Status();
}

std::optional<PassBytes> PassRoom::bytes(std::uint64_t underWay) const
{
    if (current != State::Fits || unsized) {
        return std::nullopt;
    }
    // Capped at the total: 90 written and 20 under way of 100 needed gives 100.
    return PassBytes{std::min(written + underWay, needed), needed};
}

} // namespace vorn
