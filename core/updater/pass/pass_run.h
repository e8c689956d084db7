#pragma once

#include "core/common/result.h"
#include "core/net/transfer_loop.h"
#include "core/updater/list/file_list.h"
#include "core/updater/pass/pass_digests.h"
#include "core/updater/pass/pass_options.h"
#include "core/updater/plan/pass_layout.h"
#include "core/updater/report/pass_events.h"

#include <string>
#include <vector>

namespace vorn {

// Carries a pass out over the listed files, on the calling thread, which also runs the transfer
// loop. `layout` is layOutPass(files); the staging clean-up has found `leftovers` (one per entry).
// At each entry's turn (or ahead of it, for an entry that may go ahead) the entry's digest and
// staging files are looked at, planEntry (entry_plan.h) decides its operation, and the executor
// removes what the plan discards, then keeps, fetches (fetch/) or installs (install.h) the file.
// A patch that ends in FetchTask::State::WholeFileNeeded is followed by a fetch of the whole file.
// The first failure ends the run with "indirme hatası (<name>): <the fetch's or install's text>"
// and the kind of the underlying error; a stop with passStoppedText (kind Cancelled). Its
// transfers go through `loop` (with the certificate authorities it trusts), whose connections may
// have fetched the list; what the pass leaves in it is cancelled before this returns.
// A file that the digest cache of `digests` vouches for is not read. Game files are renamed into
// place without a flush each (the launcher's own files are flushed first); at the end, unless a
// stop ended the pass, what it installed or read is put on disk in one batch and then the digest
// cache (digestCacheFileName) is written. A failed batch fails a pass that had succeeded; a cache
// that cannot be written is only told of on standard output.
// Before the first transfer, once the digests of the entries that may go ahead are known, the
// bytes the pass will write (bytesToWrite, space_needed.h) are checked against the free space of
// the game folder's volume (checkRoom, space_check.h, with options.freeSpace): a pass that does
// not fit, or that would write in a read-only `folder`, fetches nothing and ends with checkRoom's
// error. An entry whose write finds the volume full later ends the pass with diskFilledError.
Status carryOutPass(const std::vector<FileEntry>& files, std::vector<PlannedEntry> layout,
                    std::vector<Leftovers> leftovers, const PassObserver& observer,
                    net::TransferLoop& loop, const PassOptions& options,
                    const DigestCacheUse& digests, GameFolder folder = GameFolder::Writable);

} // namespace vorn
