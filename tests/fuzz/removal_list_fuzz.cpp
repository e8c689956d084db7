#include "core/common/text.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/fuzz/path_check.h"

#include <string_view>

// Splits the list as the removal pass does, but only guards each path: removing is left out, so
// fuzzing never deletes a file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (std::string_view rest = vorn::test::asText(data, size); !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = vorn::trimSpace(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.empty() && line.front() != '#') {
            vorn::test::checkPathGuard(line);
        }
    }
    return 0;
}
