#pragma once

#include "core/common/result.h"
#include "core/platform/file_lock.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// The hand-over from a launcher whose pass replaced its own program or libraries to the new
// launcher it starts. The pass keeps each replaced file of the launcher aside and writes it down
// in the set-aside record; the old launcher starts the new one with afterUpdateSwitch and waits,
// holding the hand-over lock, until the new one confirms its start with the start mark. Without
// a confirmation within the bound, the set-aside files are put back and the old launcher goes on.
// Once confirmed, the old launcher quits; the new one waits for its end (the lock comes free) and
// removes the set-aside files. Every file of it lies in the game folder (the working directory).
namespace vorn {

// The switch that tells a launcher it was started by one that replaced its files: it confirms its
// start and goes straight on to the update window and its pass.
inline constexpr std::string_view afterUpdateSwitch = "--after-update";

// How long the old launcher waits for the new one to confirm its start.
inline constexpr std::chrono::milliseconds launcherStartBound{30000};
// How long the new launcher waits for the old one to end before it removes the set-aside files;
// those still there are removed at a later start or by the clean-up of a later pass.
inline constexpr std::chrono::milliseconds oldLauncherEndBound{10000};

// The hand-over's files in the game folder: the record of set-aside files (one line per file:
// "put-back " when it is due to be put back, the name it was set aside under, a blank, the
// target's cleaned path), the start mark (an empty
// folder) that the new launcher makes, or the old one once it has stopped waiting, and the lock the
// old launcher holds from its start of the new one to its end.
inline constexpr std::string_view setAsideRecordName = ".vorn-launcher.handover";
inline constexpr std::string_view startMarkName = ".vorn-launcher.started";
inline constexpr std::string_view handoverLockName = ".vorn-launcher.lock";

// A file of the launcher that a pass replaced, kept aside for a roll-back.
struct SetAsideFile {
    // What the next start does with it: removes it once the launcher that set it aside has ended,
    // or, after a roll-back that could not put it back (the file at the target was held), puts it
    // back then.
    enum class Due { Removal, PutBack };

    std::string target;          // cleaned path inside the game folder, "/" separators
    std::filesystem::path aside; // ".vorn-<12 hex>.old" in the target's folder
    Due due = Due::Removal;
};

// Adds a file set aside to the record, on disk before it returns. Error: "yazma hatası: …".
Status recordSetAside(const SetAsideFile& file);

// The record's files, in the order they were set aside; lines that do not name a set-aside file
// beside a target inside the game folder are passed over.
std::vector<SetAsideFile> readSetAsideRecord();

// What came of a hand-over.
enum class HandoverOutcome {
    Confirmed,  // the new launcher confirmed its start: this one quits
    RolledBack, // it did not: the set-aside files are back in place, this launcher goes on
    Busy,       // another launcher hands over at this moment: nothing was started or changed
};

struct HandoverResult {
    HandoverOutcome outcome = HandoverOutcome::RolledBack;
    std::string reason; // RolledBack: why, for the log
    // Confirmed: the hand-over lock, to be kept until this launcher ends (the new one waits for it
    // to come free before it removes the old files).
    std::unique_ptr<platform::FileLock> lock;
};

// Starts `program` with `arguments` and afterUpdateSwitch in the game folder and waits until it
// confirms its start, ends without confirming, `bound` passes or `stop` is asked. Without a
// confirmation the new program is ended if it still runs, the record's files are put back (the
// files that replaced them set aside in their turn, and removed where nothing holds them) and a
// line goes to the log. Blocks; call it off the UI thread.
HandoverResult handOverToNewLauncher(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     std::chrono::milliseconds bound = launcherStartBound,
                                     const std::stop_token& stop = {});

// How this launcher was started.
enum class StartKind { Plain, AfterUpdate };
// Whether it may go on: GiveUp when the launcher that started it stopped waiting for it and put
// its own files back.
enum class StartVerdict { GoOn, GiveUp };

// The hand-over's part at every start, before any window: after an update the start is confirmed
// first; then, once the old launcher has ended (waiting at most `oldEndBound` after an update, not
// at all otherwise), the recorded set-aside files are removed, or put back where a roll-back could
// not. A file still in use stays in the record for a later start.
StartVerdict takeOverFromOldLauncher(StartKind kind,
                                     std::chrono::milliseconds oldEndBound = oldLauncherEndBound);

} // namespace vorn
