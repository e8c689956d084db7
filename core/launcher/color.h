#pragma once

#include <cstdint>
#include <string_view>

namespace vorn {

struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// A configured colour. An unreadable text gives white marked as the fallback, so that each
// reader can put its own default in its place while a written #ffffff stays white.
struct HexColor {
    Rgba rgba{255, 255, 255, 255};
    bool fallback = true;

    Rgba orDefault(Rgba defaultColor) const { return fallback ? defaultColor : rgba; }
    friend bool operator==(const HexColor&, const HexColor&) = default;
};

// Reads "#rrggbb" (either letter case); anything after the seventh character is ignored, so the
// colour is always opaque.
HexColor parseHexColor(std::string_view hex);

} // namespace vorn
