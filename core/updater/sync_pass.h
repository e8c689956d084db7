#pragma once

#include "core/common/result.h"
#include "core/net/http_client.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// One file the server's list keeps in step.
struct FileEntry {
    std::string Name;   // shown in status texts only, never used as a path
    std::string Path;   // relative to the working directory
    std::string URL;    // absolute, used as listed
    std::string SHA256; // 64 lower-case hexadecimal digits
};

// The server's file list ("filelist.json").
struct FileList {
    std::vector<FileEntry> Files;
};

// Reads the first JSON value of a list document; keys match without regard to letter case (an
// exact match preferred), null leaves a field empty, and a value of another type fails it all.
Result<FileList> parseFileList(std::string_view body);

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
};
// Called on the pass's own thread while it is at an entry being downloaded (also while it waits
// for a transfer that ran ahead): once the server's answer is known, then when the counts change,
// at most about twenty times a second, and once more with the final counts of a file that
// arrived whole. `done` does not go down, except when the server no longer vouches for a kept
// part and the file starts again from zero.
using TransferProgressSetter = std::function<void(const TransferProgress&)>;

// The longest file list accepted, in bytes.
inline constexpr std::uint64_t maxFileListSize = std::uint64_t{64} * 1024 * 1024;

// One synchronisation pass: fetches the file list, removes the staging files and resume records
// that no listed file claims, and downloads every listed file whose local digest differs from the
// listed one, stopping at the first failure. Entries whose path leads outside the working
// directory are passed over silently. Only the list's first JSON value is read, also from a body
// cut short after it. Errors: "filelist alınamadı: …" when no answer's head arrived or the list
// is longer than `maxListSize` ("yanıt 64 MiB sınırını aşıyor"), "filelist JSON hatası: …" when
// what arrived is not a list, and "indirme hatası (<name>): …" for a file.
//
// What is reported and installed keeps list order: statuses, progress values and the renames over
// the targets happen entry by entry. Ahead of the entry at hand, local files are hashed on every
// core and the files that differ are fetched into their staging files, up to six at once over
// connections of their own (see look_ahead.h); an entry whose path an earlier entry also writes
// (or writes below, or above) is hashed and fetched only at its turn. At a failure the transfers
// ahead are cancelled and their staging files removed. A transfer cut in its body keeps its
// staging file and a record for the next pass to resume (see fetchListedFile). Blocks; run it on a
// background task. `client` fetches the list and the entries handled at their turn; the other
// clients trust the same authorities.
Status updateFiles(const ProgressSetter& progress, const StatusSetter& setStatus,
                   const TransferProgressSetter& transferProgress = {});
Status updateFiles(net::HttpClient& client, const ProgressSetter& progress,
                   const StatusSetter& setStatus,
                   const TransferProgressSetter& transferProgress = {},
                   std::uint64_t maxListSize = maxFileListSize);

} // namespace vorn
