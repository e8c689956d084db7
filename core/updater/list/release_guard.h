#pragma once

#include "core/common/result.h"

#include <cstdint>

namespace vorn {

// The file in the game folder that keeps the newest release number of a signed list accepted
// there: a decimal number and a line end.
inline constexpr const char* releaseFileName = ".vorn-release";

// Guards a game folder against being sent back to an older release with an old list and its
// valid signature. `release` is a signed list's number (0: it has none). Refused, with kind
// Signature, when it is below the number kept in releaseFileName:
//   "filelist reddedildi: eski bir yayın (<release>; bu klasörde kabul edilen son yayın <kept>)"
// Otherwise a higher number replaces the kept one (written beside it and renamed over it). A kept
// file that cannot be read as a number counts as 0; a failure to keep the new number is passed
// over (the next pass checks against the older one).
Status acceptRelease(std::int64_t release);

} // namespace vorn
