#pragma once

#include "core/common/result.h"
#include "core/net/http_client.h"
#include "core/updater/list/file_list.h"
#include "core/updater/pass/pass_options.h"
#include "core/updater/report/pass_events.h"
#include "core/updater/report/pass_report.h"

#include <cstdint>
#include <stop_token>

namespace vorn {

// The lock file that a pass holds in the game folder while it runs.
inline constexpr const char* passLockFileName = ".vorn-update.lock";
// The start of the error of a pass whose lock could not be taken in a folder that can be written.
inline constexpr const char* passLockFailedPrefix = "güncelleme kilidi alınamadı: ";

// One update pass, reported as events. Only one pass at a time works in a game folder:
// it holds passLockFileName there (see platform::FileLock), and a pass that finds it held ends at
// once with passBusyText, before any request and without touching a file. Where the lock file
// cannot be made because the folder cannot be written, the pass runs without it, and one that
// has anything to fetch ends before its first transfer with "oyun klasörüne yazılamıyor: …"
// (pass_run.h); where it cannot be taken otherwise, the pass does not run and ends with
// passLockFailedPrefix and the system's reason. It fetches
// the file list (through `client`, which also gives the certificate authorities trusted), plans one
// operation per entry and carries it out (pass_run.h):
// - Reports and installs keep list order: for each entry its progress value, its statuses and
//   the rename over its target, entry by entry; the first failure ends the pass with its
//   entry's error and nothing after it is installed.
// - Ahead of the entry at hand, local files are hashed on every core (hash_pool.h) and the files
//   that differ are fetched into their staging files over one transfer loop (HTTP/2 streams, or
//   up to six HTTP/1.1 connections per server; see transfer_loop.h). An entry that an earlier
//   entry's file touches waits for its turn.
// - When it ends early (a failure, a stop), transfers still running are cancelled and keep what
//   they received; whole files waiting for their turn stay when their record describes them.
// - A listed file that the digest cache (digest_cache.h) vouches for is not read, unless the
//   configuration's Features.FullCheckDays asks for every file to be read now. Before the pass
//   reports success, what it installed or read is put on disk in one batch, and only then is the
//   cache written.
// A signed list older than the newest one this game folder accepted is refused (release_guard.h),
// and so is one past its expiry (list_expiry.h).
// Errors: passBusyText, passLockFailedPrefix…, those of fetchFileList, checkListExpiry and
// acceptRelease, the address resolution's own,
// "indirme hatası (<name>): …" for a file (with the kind of the underlying error), and
// passStoppedText (kind Cancelled). Blocks; run it on a background task.
Status runPass(net::HttpClient& client, const PassObserver& observer,
               const PassOptions& options = {});

// The pass with the update window's channels (pass_report.h).
Status updateFiles(const ProgressSetter& progress, const StatusSetter& setStatus,
                   const TransferProgressSetter& transferProgress = {}, std::stop_token stop = {});
Status updateFiles(net::HttpClient& client, const ProgressSetter& progress,
                   const StatusSetter& setStatus,
                   const TransferProgressSetter& transferProgress = {},
                   std::uint64_t maxListSize = maxFileListSize);

} // namespace vorn
