/*
 * Feeds raw input to the launcher configuration parser, where only a crash counts as failure.
 */
#include "core/launcher/config.h"
#include "tests/fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vorn::LauncherConfig config;
    (void)vorn::parseLauncherConfig(vorn::test::asText(data, size), config);
    return 0;
}
