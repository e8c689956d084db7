/*
 * Checks the pictures built into the program: which paths findEmbeddedPicture maps to a picture,
 * and what the PNG header of the returned bytes says. The lookup test compares names only; the
 * format test reads fixed header offsets, with bigEndian decoding the two sizes.
 */
#include "core/media/embedded_pictures.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vorn {
namespace {

// Joins four bytes, most significant first, as PNG stores its integers: 00 00 00 FA gives 250. The
// caller must know that the bytes up to at + 3 exist.
std::uint32_t bigEndian(std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Without the cast a byte of 0x80 or more could be sign-extended and overwrite the bytes
        // gathered before it.
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

TEST(EmbeddedPictures, MatchedOnTheWholeLastElement)
{
    struct Case {
        const char* path;
        const char* name; // nullptr: no picture
    };
    const Case cases[] = {
        {"oyna.png", "oyna.png"},
        {"images/oyna.png", "oyna.png"},
        {"C:\\skin\\des.png", "des.png"},
        {"/opt/skin/str.png", "str.png"},
        {"a\\b/ayar.png", "ayar.png"},
        {"2.png", "2.png"},
        {"Oyna.png", nullptr},
        {"oyna.png ", nullptr},
        {"xoyna.png", nullptr},
        {"oyna.png/", nullptr},
        {"", nullptr},
        {"12.png", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto picture = findEmbeddedPicture(c.path);
        ASSERT_EQ(picture.has_value(), c.name != nullptr);
        if (picture) {
            EXPECT_EQ(picture->name, c.name);
        }
    }
}

TEST(EmbeddedPictures, FiveInterlacedPngsOf250Pixels)
{
    struct Case {
        const char* name;
        int colourType; // 2: RGB, 6: RGB with alpha
        bool transparentColour;
    };
    const Case cases[] = {{"oyna.png", 2, true},
                          {"ayar.png", 2, true},
                          {"des.png", 2, true},
                          {"str.png", 2, true},
                          {"2.png", 6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string_view png = findEmbeddedPicture(c.name)->bytes;
        // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, checksum
        // 4), so every fixed offset read below lies inside the data.
        ASSERT_GT(png.size(), 33U);
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        EXPECT_EQ(bigEndian(png, 16), 250U);
        EXPECT_EQ(bigEndian(png, 20), 250U);
        EXPECT_EQ(png[24], 8); // bits per channel
        EXPECT_EQ(png[25], c.colourType);
        EXPECT_EQ(png[28], 1); // interlaced
        // An RGB picture names its one transparent colour in a tRNS chunk; colour type 6 has alpha
        // in each pixel instead.
        EXPECT_EQ(png.find("tRNS") != std::string_view::npos, c.transparentColour);
    }
}

} // namespace
} // namespace vorn
