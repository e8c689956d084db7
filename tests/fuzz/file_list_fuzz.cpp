#include "core/updater/pass/update_pass.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/fuzz/path_check.h"
#include "tests/fuzz/streamed_json_check.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = vorn::test::asText(data, size);
    // The list's entries are read as they are parsed: that must not change what is read.
    if (!vorn::test::streamingAgrees(text, "files")) {
        std::abort();
    }
    const auto list = vorn::parseFileList(text);
    if (list) {
        for (const vorn::FileEntry& entry : list->Files) {
            vorn::test::checkPathGuard(entry.Path);
            // The entry's own address always comes first; every other one is a mirror's.
            const auto sources = vorn::sourcesOf(list->Servers, entry.URL);
            if (sources.empty() || sources.front() != entry.URL ||
                sources.size() > list->Servers.Mirrors.size() + 1) {
                std::abort();
            }
        }
    }
    return 0;
}
