/*
 * Collects the seed files of one corpus folder and passes their bytes to the fuzz target linked
 * into this test, after one call with empty input.
 */
#include "core/common/file_io.h"
#include "tests/fuzz/fuzz_target.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vorn {
namespace {

// Without libFuzzer, the suite still runs every target once per seed of its corpus folder.
TEST(FuzzCorpus, ReplaysEverySeed)
{
    std::vector<std::filesystem::path> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(VORN_FUZZ_CORPUS)) {
        if (entry.is_regular_file()) {
            seeds.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting makes runs repeatable.
    std::sort(seeds.begin(), seeds.end());
    // An empty folder would otherwise pass without testing anything.
    ASSERT_FALSE(seeds.empty()) << VORN_FUZZ_CORPUS;

    EXPECT_EQ(LLVMFuzzerTestOneInput(nullptr, 0), 0);
    for (const auto& seed : seeds) {
        SCOPED_TRACE(seed.string());
        const auto bytes = readWholeFile(seed.string());
        // Stops at an unreadable seed, since the next line dereferences the result.
        ASSERT_TRUE(bytes.ok());
        const std::vector<std::uint8_t> input(bytes->begin(), bytes->end());
        EXPECT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
    }
}

} // namespace
} // namespace vorn
