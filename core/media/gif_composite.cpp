#include "core/media/gif_composite.h"

#include "core/common/work_sharing.h"

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

Pixel* rowOf(const PictureBuffer& picture, int y)
{
    return picture.pixels + picture.stride * static_cast<std::size_t>(y);
}

const std::uint8_t* sourceRow(const GifFrame& frame, int y)
{
    return frame.pixels.data() +
           static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(y - frame.top);
}

// The first frame is read by screen coordinates: when it does not start at the corner its own
// pixels land shifted, and the rest takes its first colour.
void composeFirstRow(const GifFrame& first, int width, int y, Pixel* row)
{
    const Pixel outside = first.palette[0];
    if (y < first.top || y - first.top >= first.height) {
        std::fill(row, row + width, outside);
        return;
    }
    const int right = std::min(first.left + first.width, width);
    const std::uint8_t* source = sourceRow(first, y);
    std::fill(row, row + std::min(first.left, width), outside);
    for (int x = first.left; x < right; ++x) {
        row[x] = first.palette[source[x - first.left]];
    }
    std::fill(row + std::max(right, 0), row + width, outside);
}

void drawOverRow(const GifFrame& frame, int width, int y, Pixel* row)
{
    if (y < frame.top || y - frame.top >= frame.height) {
        return;
    }
    const int right = std::min(frame.left + frame.width, width);
    const std::uint8_t* source = sourceRow(frame, y);
    for (int x = frame.left; x < right; ++x) {
        const Pixel colour = frame.palette[source[x - frame.left]];
        if (colour != 0) {
            row[x] = colour;
        }
    }
}

// Rows [top, bottom) of every composite. Bands of rows do not depend on each other, so they are
// built on several cores; within a band, each frame starts from the previous frame's rows.
void composeBand(const GifAnimation& animation, std::span<const PictureBuffer> pictures, int top,
                 int bottom)
{
    const int width = animation.width();
    const std::size_t rowBytes = static_cast<std::size_t>(width) * sizeof(Pixel);
    for (int y = top; y < bottom; ++y) {
        composeFirstRow(animation.frames.front(), width, y, rowOf(pictures[0], y));
    }
    for (std::size_t i = 1; i < pictures.size(); ++i) {
        for (int y = top; y < bottom; ++y) {
            Pixel* row = rowOf(pictures[i], y);
            std::memcpy(row, rowOf(pictures[i - 1], y), rowBytes);
            drawOverRow(animation.frames[i], width, y, row);
        }
    }
}

} // namespace

void composeFrames(const GifAnimation& animation, std::span<const PictureBuffer> pictures)
{
    if (animation.frames.empty() || pictures.size() != animation.frames.size()) {
        return;
    }
    constexpr int bandHeight = 32;
    const int height = animation.height();
    const std::size_t bands = static_cast<std::size_t>((height + bandHeight - 1) / bandHeight);
    (void)shareAmongCores(bands, [&](std::size_t band) {
        const int top = static_cast<int>(band) * bandHeight;
        composeBand(animation, pictures, top, std::min(top + bandHeight, height));
        return true;
    });
}

} // namespace vorn
