#include "core/updater/staging/resume_record.h"
#include "tests/fuzz/fuzz_target.h"

#include <cstdlib>

// A resume record is read back from the game folder on the next start, where anything may have
// replaced it. What parses must write out again to the same text, and a record written out must
// read back as the same fields.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = vorn::test::asText(data, size);
    const auto record = vorn::parseResumeRecord(text);
    if (!record) {
        return 0;
    }
    const auto written = vorn::formatResumeRecord(*record);
    if (!written || *written != text) {
        std::abort();
    }
    const auto again = vorn::parseResumeRecord(*written);
    if (!again || again->path != record->path || again->url != record->url ||
        again->sha256 != record->sha256 || again->validator != record->validator ||
        again->bytes != record->bytes) {
        std::abort();
    }
    return 0;
}
