#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

// An 8-bit-per-channel RGBA colour packed as 0xAARRGGBB. GIF colours are either opaque or fully
// transparent (then 0, transparent black), so the value is premultiplied as well: it can be
// handed to a drawing library as it is.
using Pixel = std::uint32_t;

constexpr Pixel opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return 0xFF000000u | (Pixel{r} << 16) | (Pixel{g} << 8) | Pixel{b};
}

// The 256 colours a frame's indices stand for: the transparent index and every index the file's
// colour table does not define are transparent black. Frames that use the same table with the
// same transparent index share one set of colours, so a frame costs a pointer, not a kilobyte.
class GifPalette final {
public:
    using Colours = std::array<Pixel, 256>;

    // All 256 colours transparent black.
    GifPalette();
    explicit GifPalette(std::shared_ptr<const Colours> colours);

    Pixel operator[](std::size_t index) const { return (*colours)[index]; }
    const Colours& all() const { return *colours; }

private:
    std::shared_ptr<const Colours> colours;
};

// One image of a GIF file as stored: its rectangle on the GIF's screen, its palette-indexed
// pixels and the colours they stand for.
struct GifFrame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width * height indices, row by row from the top
    GifPalette palette;

    // The frame's colour at a screen coordinate; outside its rectangle, its palette's first colour.
    Pixel colourAt(int x, int y) const;
};

// Every image of a GIF file, with its delay in hundredths of a second. Empty when the file could
// not be read, is not a GIF, is cut short, or would need more memory than the decoder may use.
struct GifAnimation {
    std::vector<GifFrame> frames;
    std::vector<int> delays;

    // The size of every composite picture: that of the first frame's rectangle.
    int width() const { return frames.empty() ? 0 : frames.front().width; }
    int height() const { return frames.empty() ? 0 : frames.front().height; }
};

// The most that decoding may spend on one file: everything the decoder holds at its peak (the
// file's bytes, the frames and their lists with the room they have grown, the shared colours, the
// compressed images, giflib's working state) plus one picture of 4-byte pixels per frame. A file
// that would need more is refused as a whole. giflib keeps no record of the images read before.
inline constexpr std::size_t gifMemoryLimit = std::size_t{1} << 30;

GifAnimation decodeGif(const std::string& path, std::size_t memoryLimit = gifMemoryLimit);

// How long frame `index` stays on screen: its delay in milliseconds, 100 ms when it has no
// positive delay, never less than 20 ms.
std::chrono::milliseconds frameDelay(const std::vector<int>& delays, std::size_t index);

} // namespace vorn
