#pragma once

#include "core/updater/report/pass_events.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// Reporting channels of the pass, called on the pass's own thread. Any may be empty.
using ProgressSetter = std::function<void(double value)>;
using StatusSetter = std::function<void(const std::string& text)>;

// How far the transfer of one listed file has come: the update window's detail line.
struct TransferProgress {
    std::string name;                   // the entry's Name
    std::size_t index = 0;              // the entry's place in the list, counted from 0
    std::size_t count = 0;              // the number of entries in the list
    std::uint64_t done = 0;             // bytes of the file received, a resumed part included
    std::optional<std::uint64_t> total; // the whole file's size, when the server told it
    bool patch = false; // a patch: `done` and `total` count the bytes fetched for it
    // The whole pass's bytes, when the list gives the size of every file it fetches.
    std::optional<PassBytes> pass{};
};
// Called while the pass is at an entry being downloaded: once the server's answer is known, then
// when the counts change, at most about twenty times a second, and once more with the final counts
// of a file that arrived whole. `done` does not go down, except when the server no longer vouches
// for a kept part and the file starts again from zero.
using TransferProgressSetter = std::function<void(const TransferProgress&)>;

// The status texts shown before the first entry: while the list is fetched, and while the files
// on disk are looked at ("Dosyalar inceleniyor (100.000 dosya)…").
inline constexpr std::string_view listFetchingText = "Dosya listesi alınıyor…";
std::string planningText(std::size_t count);

// The adapter from the pass's events to the update window's channels: the progress value, the
// status texts listFetchingText and planningText, then "Kontrol ediliyor: <name>", "Güncel: <name>"
// and "İndiriliyor: <name>", and the transfer counts of the detail line.
PassObserver reportTo(ProgressSetter progress, StatusSetter setStatus,
                      TransferProgressSetter transferProgress = {});

} // namespace vorn
