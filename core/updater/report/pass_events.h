#pragma once

#include "core/updater/list/file_list.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vorn {

// The bytes the whole pass writes, and how many of them it has written: every transfer counts,
// those ahead of the entry at hand too. A resumed file counts only what it lacked, a patch its
// whole file in proportion to the patch's bytes.
struct PassBytes {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// What the pass reports as it goes, in list order. The core writes no player text for progress:
// pass_report.h turns these into the update window's texts.
struct PassEvent {
    enum class Kind {
        ListFetching, // the file list is being fetched (no entry yet)
        Planning,     // the list has `count` entries; the files on disk are being looked at
        Value,        // the pass's progress value is `value` (0 to 1)
        Checking,     // entry `index` is being checked
        Current,      // entry `index` matches its listed digest
        Downloading,  // entry `index` is being fetched
        Transfer,     // entry `index` has `done` bytes of `total` (when the server told it)
        // entry `index` was installed over a file of the running program (its executable or a
        // library loaded into it), which runs on as it was until it starts again
        ProgramReplaced,
    };
    Kind kind = Kind::Value;
    std::size_t index = 0;
    std::size_t count = 0;              // entries in the list
    const FileEntry* entry = nullptr;   // the entry at `index`; null for the first three kinds
    double value = 0;                   // Value only
    std::uint64_t done = 0;             // Transfer only; a resumed part included
    std::optional<std::uint64_t> total; // Transfer only
    bool patch = false;                 // Transfer only: `done` and `total` are a patch's bytes
    // Transfer only: the whole pass's bytes, when the list gives the size of every file it fetches.
    std::optional<PassBytes> passBytes{};
};

// An event of `kind` about entry `index` of `files`: `count` is the list's length, and `entry`
// names the entry for every kind but the first two (and for no index past the list).
inline PassEvent passEvent(PassEvent::Kind kind, const std::vector<FileEntry>& files,
                           std::size_t index = 0)
{
    PassEvent event;
    event.kind = kind;
    event.index = index;
    event.count = files.size();
    const bool aboutEntry =
        kind != PassEvent::Kind::ListFetching && kind != PassEvent::Kind::Planning;
    event.entry = aboutEntry && index < files.size() ? &files[index] : nullptr;
    return event;
}

// Receives the events on the pass's own thread.
using PassObserver = std::function<void(const PassEvent&)>;

} // namespace vorn
