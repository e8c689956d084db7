#pragma once

#include "core/common/result.h"
#include "core/updater/list/file_list.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vorn {

// Whether a signed list may still be used at `now` (seconds since 1970 UTC, the player's clock):
// one past its expiry is refused, so that nobody can keep players on an old release by serving an
// old list with its valid signature. Error (kind Signature):
//   "filelist reddedildi: listenin süresi dolmuş (son geçerlilik <time>, bilgisayarın saati
//   <time>)"
// with the times as utcTimeText writes them, so that a player whose clock is wrong sees it. A list
// without an expiry is used.
Status checkListExpiry(const FileList& list, std::int64_t now);

// A diagnostic line when the list says it was signed after `now` by more than a few minutes: the
// player's clock is probably behind, which an expiry cannot guard against. None otherwise.
std::optional<std::string> clockBehindNote(const FileList& list, std::int64_t now);

} // namespace vorn
