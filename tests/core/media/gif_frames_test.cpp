/*
 * Writes small GIF files from layouts, decodes them with decodeGif and compares rectangles, delays
 * and composed pictures with values worked out by hand. The composites helper lends pixel buffers
 * to composeFrames, which fills one full picture per frame. The later tests turn to refusal:
 * damaged files and files over the memory limit must give no frames at all, not the frames read so
 * far. For the memory tests smallestLimit searches out the exact limit at which a file starts to
 * decode.
 */
#include "core/media/gif_composite.h"
#include "core/media/gif_frames.h"
#include "tests/support/gif_writer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vorn {
namespace {

using test::GifColour;
using test::GifFileLayout;
using test::GifImageLayout;

// A Pixel is 0xAARRGGBB with the opacity in the top byte, so clear is fully transparent and
// differs from opaque black, 0xFF000000.
constexpr Pixel red = 0xFFFF0000;
constexpr Pixel green = 0xFF00FF00;
constexpr Pixel blue = 0xFF0000FF;
constexpr Pixel white = 0xFFFFFFFF;
constexpr Pixel clear = 0;

// Indices into this palette: 0 red, 1 green, 2 blue, 3 white.
const std::vector<GifColour> colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// The offsets are screen coordinates, and pixels holds palette indices row by row from the top,
// also for an interlaced image, whose rows are put into file order when it is written.
GifImageLayout image(int left, int top, int width, int height, std::vector<std::uint8_t> pixels)
{
    GifImageLayout layout;
    layout.left = left;
    layout.top = top;
    layout.width = width;
    layout.height = height;
    layout.pixels = std::move(pixels);
    return layout;
}

GifImageLayout filled(int left, int top, int width, int height, std::uint8_t index)
{
    return image(left, top, width, height,
                 std::vector<std::uint8_t>(static_cast<std::size_t>(width * height), index));
}

// Returns one composed picture per frame, each as large as the animation, whatever the size of the
// frame itself.
std::vector<std::vector<Pixel>> composites(const GifAnimation& animation)
{
    std::vector<std::vector<Pixel>> pictures(
        animation.frames.size(),
        std::vector<Pixel>(static_cast<std::size_t>(animation.width() * animation.height())));
    // The buffers point into the vectors of pictures. That list gets its full size at the start
    // and is not resized later, so the pointers still hold when composeFrames writes through them.
    std::vector<PictureBuffer> buffers;
    for (std::vector<Pixel>& picture : pictures) {
        buffers.push_back({picture.data(), static_cast<std::size_t>(animation.width())});
    }
    composeFrames(animation, buffers);
    return pictures;
}

// One pixel to look up in the composed picture of a frame; frames count from 0, and x and y from
// the top left corner of the picture.
struct ExpectedPixel {
    std::size_t frame;
    int x;
    int y;
    Pixel colour;
};

// The width and height are those of the composed picture. They follow the first frame, not the
// screen size in the file: an 8x8 screen with a 4x3 first frame gives 4x3.
struct CompositeCase {
    const char* name;
    GifFileLayout file;
    int width;
    int height;
    std::vector<ExpectedPixel> pixels;
};

class GifFramesTest : public test::TempDirTest {};

TEST_F(GifFramesTest, CompositesFollowTheScreenCoordinatesOfEveryFrame)
{
    // Screen pixel (1,1) becomes blue and (2,2) white, while (2,1) and (1,2) must let the red
    // frame below show through.
    GifImageLayout holes = image(1, 1, 2, 2, {2, 0, 0, 3}); // index 0 is transparent here
    holes.transparentIndex = 0;
    // Index 1 would be green. With no earlier composite to show, the pixel has to come out clear.
    GifImageLayout transparentFirst = image(0, 0, 2, 1, {1, 2});
    transparentFirst.transparentIndex = 1;
    // Index 1 is white in this table but green in the global one, so the colour tells which table
    // was used.
    GifImageLayout ownPalette = filled(0, 0, 2, 2, 1);
    ownPalette.palette = {{0, 0, 0}, {255, 255, 255}};
    // A GIF stores interlaced rows as 0, 8, 4, 2, 6 and so on. Taken in file order, the fourth
    // stored row, which is row 2 (blue), would land in row 3, where white is expected.
    GifImageLayout interlaced = image(0, 0, 1, 10, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1});
    interlaced.interlaced = true;
    std::vector<std::uint8_t> stripes(200);
    for (std::size_t i = 0; i < stripes.size(); ++i) {
        stripes[i] = i % 2 == 0 ? 0 : 3; // left column transparent, right column white
    }
    // Placed at column 1, the stripes leave screen column 1 see-through and paint column 2 white.
    // Below them the blue band covers rows 20 to 49, so column 1 must be blue in row 40 and red in
    // row 99.
    GifImageLayout tallStripes = image(1, 0, 2, 100, stripes);
    tallStripes.transparentIndex = 0;

    // Two cases need working out. A 6x6 frame at (2,1) over a 4x3 picture only touches columns 2
    // to 3 and rows 1 to 2. A 3x2 first frame at (2,1) gives a 3x2 picture of screen columns 0 to
    // 2 and rows 0 to 1, so only its first pixel, green, is seen, at (2,1); the rest shows red,
    // entry 0 of the palette.
    const std::vector<CompositeCase> cases = {
        {"transparent pixels of a later frame show the previous composite",
         {8, 8, colours, {filled(0, 0, 4, 3, 0), holes}},
         4,
         3,
         {{0, 1, 1, red},
          {1, 1, 1, blue},
          {1, 2, 1, red},
          {1, 1, 2, red},
          {1, 2, 2, white},
          {1, 0, 0, red},
          {1, 3, 2, red}}},
        {"a later frame reaching past the first frame's size is cut",
         {8, 8, colours, {filled(0, 0, 4, 3, 0), filled(2, 1, 6, 6, 2), filled(3, 2, 1, 1, 1)}},
         4,
         3,
         {{1, 1, 1, red},
          {1, 2, 1, blue},
          {1, 3, 2, blue},
          {1, 0, 2, red},
          {2, 3, 2, green},
          {2, 2, 2, blue}}},
        {"a first frame away from the corner is copied by screen coordinates",
         {8, 8, colours, {image(2, 1, 3, 2, {1, 2, 3, 3, 2, 1})}},
         3,
         2,
         {{0, 0, 0, red}, {0, 1, 0, red}, {0, 2, 0, red}, {0, 2, 1, green}, {0, 1, 1, red}}},
        {"transparent colours of the first frame are copied",
         {2, 1, colours, {transparentFirst}},
         2,
         1,
         {{0, 0, 0, clear}, {0, 1, 0, blue}}},
        {"a frame's own palette wins over the global one",
         {2, 2, colours, {filled(0, 0, 2, 2, 0), ownPalette}},
         2,
         2,
         {{0, 1, 1, red}, {1, 1, 1, white}}},
        {"tall pictures: every row follows its own previous frame",
         {3, 100, colours, {filled(0, 0, 3, 100, 0), filled(0, 20, 3, 30, 2), tallStripes}},
         3,
         100,
         {{1, 0, 19, red},
          {1, 0, 20, blue},
          {1, 2, 49, blue},
          {1, 1, 50, red},
          {2, 1, 40, blue},
          {2, 1, 99, red},
          {2, 2, 0, white},
          {2, 2, 70, white},
          {2, 0, 33, blue}}},
        {"interlaced rows land in their places",
         {1, 10, colours, {interlaced}},
         1,
         10,
         {{0, 0, 0, red}, {0, 0, 3, white}, {0, 0, 5, green}, {0, 0, 9, green}}},
    };

    for (const CompositeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::writeGif("case.gif", c.file));
        const GifAnimation animation = decodeGif("case.gif");
        // The expected pixels index into the pictures by frame number, so a wrong frame count has
        // to stop the test here.
        ASSERT_EQ(animation.frames.size(), c.file.images.size());
        EXPECT_EQ(animation.width(), c.width);
        EXPECT_EQ(animation.height(), c.height);
        const auto pictures = composites(animation);
        ASSERT_EQ(pictures.size(), c.file.images.size());
        for (const auto& picture : pictures) {
            EXPECT_EQ(picture.size(), static_cast<std::size_t>(c.width * c.height));
        }
        for (const ExpectedPixel& p : c.pixels) {
            SCOPED_TRACE("frame " + std::to_string(p.frame) + " at " + std::to_string(p.x) + "," +
                         std::to_string(p.y));
            // Rows follow each other without gaps: in a picture 4 wide, pixel (3,2) is element 2 *
            // 4 + 3 = 11.
            EXPECT_EQ(pictures[p.frame][static_cast<std::size_t>(p.y * c.width + p.x)], p.colour);
        }
    }
}

// The same four frames are written once for each disposal value, and every version must compose to
// exactly the pictures of the file with unspecified disposal.
TEST_F(GifFramesTest, DisposalIsIgnoredEveryFrameIsDrawnOverThePreviousComposite)
{
    GifImageLayout holes = image(1, 1, 2, 2, {2, 0, 0, 3}); // index 0 is transparent here
    holes.transparentIndex = 0;
    // A single transparent pixel draws nothing, so the last composite shows purely what was kept:
    // the blue that the second frame left at (1,1).
    GifImageLayout dot = image(1, 1, 1, 1, {0});
    dot.transparentIndex = 0;
    const GifFileLayout layout{
        8, 8, colours, {filled(0, 0, 4, 3, 0), holes, filled(2, 0, 2, 2, 1), dot}};
    ASSERT_TRUE(test::writeGif("unspecified.gif", layout));
    const auto expected = composites(decodeGif("unspecified.gif"));
    ASSERT_EQ(expected.size(), 4u);
    // Kept by the launcher's rule; a viewer honouring disposal 2 or 3 would have cleared or
    // restored them.
    const std::vector<ExpectedPixel> kept = {
        {2, 1, 1, blue}, {2, 2, 2, white}, {2, 3, 0, green}, {3, 1, 1, blue}, {3, 2, 0, green}};

    for (const int disposal :
         {DISPOSAL_UNSPECIFIED, DISPOSE_DO_NOT, DISPOSE_BACKGROUND, DISPOSE_PREVIOUS}) {
        SCOPED_TRACE("disposal " + std::to_string(disposal));
        GifFileLayout disposing = layout;
        for (GifImageLayout& frame : disposing.images) {
            frame.disposal = disposal;
        }
        ASSERT_TRUE(test::writeGif("disposing.gif", disposing));
        // If the writer dropped the disposal, both files would be equal and the comparison below
        // would prove nothing. The unspecified round does write an equal file, so it is left out.
        if (disposal != DISPOSAL_UNSPECIFIED) {
            ASSERT_NE(test::readFile("disposing.gif"), test::readFile("unspecified.gif"))
                << "the disposal was not written";
        }
        const auto pictures = composites(decodeGif("disposing.gif"));
        EXPECT_EQ(pictures, expected);
        // The expected pictures come from the same decoder, so comparing with them would miss a
        // mistake made in both. These pixels are fixed by hand.
        for (const ExpectedPixel& p : kept) {
            SCOPED_TRACE("frame " + std::to_string(p.frame) + " at " + std::to_string(p.x) + "," +
                         std::to_string(p.y));
            ASSERT_EQ(pictures.size(), 4u);
            EXPECT_EQ(pictures[p.frame][static_cast<std::size_t>(p.y * 4 + p.x)], p.colour);
        }
    }
}

TEST_F(GifFramesTest, DecodedFramesKeepTheirRectanglesAndPixels)
{
    ASSERT_TRUE(test::writeGif(
        "two.gif", {10, 10, colours, {filled(0, 0, 3, 2, 3), image(4, 5, 2, 1, {1, 2})}}));
    const GifAnimation animation = decodeGif("two.gif");
    ASSERT_EQ(animation.frames.size(), 2u);
    const GifFrame& second = animation.frames[1];
    EXPECT_EQ(second.left, 4);
    EXPECT_EQ(second.top, 5);
    EXPECT_EQ(second.width, 2);
    EXPECT_EQ(second.height, 1);
    EXPECT_EQ(second.pixels, (std::vector<std::uint8_t>{1, 2}));
    // colourAt takes screen coordinates: (5,5) is one column into the frame at (4,5), hence its
    // second index, 2. A point outside the rectangle, such as (0,0), gives palette entry 0.
    EXPECT_EQ(second.colourAt(5, 5), blue);
    EXPECT_EQ(second.colourAt(0, 0), red);
    // The file defines four colours; a palette entry past them must read as clear, not as leftover
    // memory.
    EXPECT_EQ(animation.frames[0].palette[7], clear);
}

TEST_F(GifFramesTest, DelaysComeFromTheControlBlockBeforeEachImage)
{
    GifFileLayout file{4, 4, colours, {}};
    for (const int delay : {0, 1, 5, 10, 7}) {
        GifImageLayout frame = filled(0, 0, 4, 4, 1);
        frame.delay = delay;
        file.images.push_back(frame);
    }
    file.images.back().control = false; // the block before the previous image does not carry over
    ASSERT_TRUE(test::writeGif("delays.gif", file));

    const GifAnimation animation = decodeGif("delays.gif");
    // Delays are kept as the file's raw numbers. The last image asked for 7 but has no control
    // block, so it gets 0, neither 7 nor the 10 of the image before it.
    EXPECT_EQ(animation.delays, (std::vector<int>{0, 1, 5, 10, 0}));
}

// One unit is 10 ms, with a floor of 20 ms, so 1 becomes 20 ms and 250 becomes 2500 ms. A delay of
// zero or less, or an index past the end of the list, falls back to 100 ms.
TEST_F(GifFramesTest, FrameDelayRule)
{
    using std::chrono::milliseconds;
    struct Case {
        std::vector<int> delays;
        std::size_t index;
        milliseconds expected;
    };
    const std::vector<Case> cases = {
        {{0}, 0, milliseconds(100)},  {{1}, 0, milliseconds(20)},
        {{2}, 0, milliseconds(20)},   {{5}, 0, milliseconds(50)},
        {{10}, 0, milliseconds(100)}, {{3, 250}, 1, milliseconds(2500)},
        {{-4}, 0, milliseconds(100)}, {{5}, 1, milliseconds(100)},
        {{}, 0, milliseconds(100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << c.index << " of " << c.delays.size());
        EXPECT_EQ(frameDelay(c.delays, c.index), c.expected);
    }
}

// Decoding is all or nothing: damage in any part leaves both frames and delays empty, even when
// earlier images are whole.
TEST_F(GifFramesTest, BadFilesGiveNoFrames)
{
    const GifFileLayout valid{8, 8, colours, {filled(0, 0, 8, 8, 1), filled(2, 2, 3, 3, 2)}};
    ASSERT_TRUE(test::writeGif("valid.gif", valid));
    const std::string whole = test::readFile("valid.gif");
    ASSERT_GT(whole.size(), 40u);

    // 65535 x 65535 is over four thousand million pixels, claimed by a file of a few bytes. It
    // must be refused both as the first frame and after a good small one.
    const GifImageLayout huge = image(0, 0, 65535, 65535, {}); // a descriptor without data
    ASSERT_TRUE(test::writeGif("huge.gif", {65535, 65535, colours, {huge}}));
    ASSERT_TRUE(
        test::writeGif("huge_later.gif", {65535, 65535, colours, {filled(0, 0, 2, 2, 0), huge}}));

    // A middle frame whose description promises more rows than its data holds.
    ASSERT_TRUE(test::writeGif(
        "short.gif",
        {8, 8, colours, {filled(0, 0, 8, 8, 1), filled(3, 3, 4, 4, 2), filled(0, 0, 8, 8, 3)}}));
    std::string shortData = test::readFile("short.gif");
    // This is the middle image's descriptor: the separator 2C, then left 3, top 3, width 4 and
    // height 4 as little-endian 16-bit numbers. The length is passed because the text contains
    // zero bytes.
    const std::string descriptor("\x2c\x03\x00\x03\x00\x04\x00\x04\x00", 9);
    const std::size_t at = shortData.find(descriptor);
    ASSERT_NE(at, std::string::npos);
    // Offset 7 is the low byte of the height. Raising 4 to 5 promises 20 pixels where the data
    // holds 16.
    shortData[at + 7] = 5;
    test::writeFile("short.gif", shortData);

    test::writeFile("text.gif", "this is not a picture");
    test::writeFile("empty.gif", "");
    // 13 bytes are the signature and the screen description, so this file is well formed up to
    // there but holds no image.
    test::writeFile("header_only.gif", whole.substr(0, 13));
    test::writeFile("half.gif", whole.substr(0, whole.size() / 2));
    // Only the closing byte is missing and both images are complete, yet the file still counts as
    // cut off.
    test::writeFile("no_trailer.gif", whole.substr(0, whole.size() - 1));
    test::writeFile("png.gif", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));

    for (const char* name :
         {"missing.gif", "text.gif", "empty.gif", "header_only.gif", "half.gif", "no_trailer.gif",
          "png.gif", "huge.gif", "huge_later.gif", "short.gif", "."}) {
        SCOPED_TRACE(name);
        const GifAnimation animation = decodeGif(name);
        EXPECT_TRUE(animation.frames.empty());
        EXPECT_TRUE(animation.delays.empty());
    }
    // The undamaged source of the cut files does decode, so the refusals above come from the
    // damage.
    EXPECT_EQ(decodeGif("valid.gif").frames.size(), 2u);
}

// The smallest memory limit within which `path` decodes: a limit one byte less refuses it.
std::size_t smallestLimit(const std::string& path)
{
    // Bisection between a refused limit and an accepted one until they are neighbours. It relies
    // on every limit above an accepted one being accepted too. The result 0 means that even
    // gifMemoryLimit is too small or the file does not decode.
    std::size_t refused = 0;
    std::size_t accepted = gifMemoryLimit;
    if (decodeGif(path, accepted).frames.empty()) {
        return 0;
    }
    while (refused + 1 < accepted) {
        const std::size_t middle = refused + (accepted - refused) / 2;
        (decodeGif(path, middle).frames.empty() ? refused : accepted) = middle;
    }
    return accepted;
}

TEST_F(GifFramesTest, FilesNeedingMoreMemoryThanAllowedAreRefusedWhole)
{
    // Two 10x10 frames and a 4x4 one: 216 pixels and three frame records stored, three 400-byte
    // composites, besides the file itself.
    ASSERT_TRUE(test::writeGif(
        "three.gif", {10,
                      10,
                      colours,
                      {filled(0, 0, 10, 10, 0), filled(0, 0, 10, 10, 1), filled(1, 1, 4, 4, 2)}}));
    const std::size_t fileSize = test::readFile("three.gif").size();
    const std::size_t needed = smallestLimit("three.gif");
    EXPECT_GE(needed, fileSize + 216 + 3 * (sizeof(GifFrame) + sizeof(int)) + 3 * 400);
    // Enough for the first two frames by themselves but too little for three. The result must be
    // no frames, not the two that would fit.
    const std::size_t twoFrames = 200 + 2 * sizeof(GifFrame) + 2 * 400;
    struct Case {
        std::size_t limit;
        std::size_t frames;
    };
    for (const Case c :
         std::vector<Case>{{needed, 3}, {needed - 1, 0}, {twoFrames, 0}, {100, 0}, {0, 0}}) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(decodeGif("three.gif", c.limit).frames.size(), c.frames);
    }
}

TEST_F(GifFramesTest, EveryFrameCountsWithWhatItCostsBesidesItsPixels)
{
    // Thousands of 1x1 frames: what each costs beyond its one pixel (its record, its delay, its
    // compressed data, its colours, the room the lists grow by) is most of the file's cost.
    constexpr int frameCount = 3000;
    const std::vector<GifColour> otherColours = {{0, 0, 0}, {9, 9, 9}};
    struct Case {
        const char* name;
        bool ownPalettes; // alternating between two tables of their own, so none can be shared
        std::size_t leastPerFrame;
        std::size_t mostPerFrame;
    };
    // The least a 1x1 frame can cost: its record, its delay, one index byte and one composed
    // pixel.
    const std::size_t record = sizeof(GifFrame) + sizeof(int) + 1 + sizeof(Pixel);
    const std::size_t palette = 256 * sizeof(Pixel);
    // With the global palette a frame may cost at most 256 bytes, while a table of 256 four-byte
    // colours takes 1024. A decoder that copied the global palette into each frame would therefore
    // break the upper bound.
    const std::vector<Case> cases = {
        {"the global palette", false, record, 256},
        {"a palette of their own", true, record + palette, 256 + palette + 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifFileLayout file{1, 1, colours, {}};
        for (int i = 0; i < frameCount; ++i) {
            GifImageLayout frame = filled(0, 0, 1, 1, static_cast<std::uint8_t>(i % 4));
            frame.delay = 1;
            if (c.ownPalettes) {
                // Neighbouring frames get different tables, so keeping just the previous frame's
                // table for reuse would save nothing.
                frame.palette = i % 2 == 0 ? colours : otherColours;
            }
            file.images.push_back(frame);
        }
        ASSERT_TRUE(test::writeGif("tiny.gif", file));
        const std::size_t fileSize = test::readFile("tiny.gif").size();

        const std::size_t needed = smallestLimit("tiny.gif");
        ASSERT_GT(needed, 0u);
        EXPECT_EQ(decodeGif("tiny.gif", needed).frames.size(), std::size_t{frameCount});
        EXPECT_TRUE(decodeGif("tiny.gif", needed - 1).frames.empty());
        EXPECT_GE(needed, fileSize + frameCount * c.leastPerFrame);
        // Giflib's working state and the file are paid once; the rest is per frame.
        EXPECT_LE(needed, fileSize + (std::size_t{512} << 10) + frameCount * c.mostPerFrame);
    }
}

} // namespace
} // namespace vorn
