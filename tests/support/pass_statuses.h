#pragma once

#include "core/updater/report/pass_report.h"

#include <string_view>

namespace vorn::test {

// The statuses a pass shows before its first entry: tests that follow the entries leave them out.
inline bool isPassStageText(std::string_view text)
{
    return text == listFetchingText || text.starts_with("Dosyalar inceleniyor (");
}

} // namespace vorn::test
