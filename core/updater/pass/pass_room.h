#pragma once

#include "core/common/result.h"
#include "core/updater/list/file_list.h"
#include "core/updater/pass/space_check.h"
#include "core/updater/plan/entry_plan.h"
#include "core/updater/report/pass_events.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vorn {

// What one pass will write on the game folder's volume and how much of it is written: its
// entries are counted before the first transfer, the room is then decided once (checkRoom), and
// the installs add up towards the total. Used on the pass's thread only.
class PassRoom final {
public:
    enum class State { Unknown, Counting, Fits, Refused };

    PassRoom(GameFolder folder, FreeSpaceSource freeSpace);

    State state() const { return current; }
    // Whether the decision is made, either way.
    bool decided() const { return current == State::Fits || current == State::Refused; }

    // Unknown to Counting: the pass wants to write, and counts its entries from now on.
    void startCounting() { current = State::Counting; }
    // Adds what `plan` writes for `entry` (bytesToWrite); an entry fetched without a listed size
    // adds nothing, and no total is then told.
    void count(const FileEntry& entry, const EntryPlan& plan);
    // Decides from what was counted whether the pass may write in `folder`.
    void decide(const std::filesystem::path& folder);
    // The decision as a status: checkRoom's error once refused.
    Status verdict() const;

    // An entry counted as `bytes` was installed.
    void installed(std::uint64_t bytes) { written += bytes; }
    // The pass's bytes with `underWay` more of transfers not yet installed: none before the room
    // fits, or when an entry fetched has no listed size.
    std::optional<PassBytes> bytes(std::uint64_t underWay) const;

private:
    const GameFolder folder;
    const FreeSpaceSource freeSpace;
    State current = State::Unknown;
    std::uint64_t needed = 0;
    std::uint64_t written = 0; // of `needed`, by the entries installed
    bool unsized = false;
    std::optional<Error> refusal;
};

} // namespace vorn
