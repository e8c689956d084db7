#include "core/updater/pass/update_pass.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/fuzz/path_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto list = vorn::parseFileList(vorn::test::asText(data, size));
    if (list) {
        for (const vorn::FileEntry& entry : list->Files) {
            vorn::test::checkPathGuard(entry.Path);
        }
    }
    return 0;
}
