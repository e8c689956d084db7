#include "core/launcher/color.h"
#include "tests/fuzz/fuzz_target.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const vorn::HexColor colour = vorn::parseHexColor(vorn::test::asText(data, size));
    // A read colour is always opaque, and an unread one is the marked white.
    if (colour.rgba.a != 255 || (colour.fallback && colour != vorn::HexColor{})) {
        std::abort();
    }
    return 0;
}
