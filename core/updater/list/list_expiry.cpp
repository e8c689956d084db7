/*
 * Compares a list's own times with the clock value passed in: a passed expiry is an error, a
 * signing time in the future only yields a diagnostic text.
 */
#include "core/updater/list/list_expiry.h"

#include "core/common/text.h"

namespace vorn {
namespace {

// Clocks of players and publishers differ by this much without anything being wrong.
constexpr std::int64_t clockSlack = std::int64_t{5} * 60;

} // namespace

Status checkListExpiry(const FileList& list, std::int64_t now)
{
    // The expiry second itself is already too late: with Expires 1000, a `now` of 999 passes and
    // 1000 is refused.
    if (list.Expires == 0 || now < list.Expires) {
        return {};
    }
    return Error{"filelist reddedildi: listenin süresi dolmuş (son geçerlilik " +
                     utcTimeText(list.Expires) + ", bilgisayarın saati " + utcTimeText(now) + ")",
                 ErrorKind::Signature};
}

std::optional<std::string> clockBehindNote(const FileList& list, std::int64_t now)
{
    // With Signed 1000 a clock at 700 gives no note, while 699 does.
    if (list.Signed == 0 || list.Signed - clockSlack <= now) {
        return std::nullopt;
    }
    return "file list signed at " + utcTimeText(list.Signed) + ", after this computer's clock (" +
           utcTimeText(now) + "): the clock may be behind";
}

} // namespace vorn
