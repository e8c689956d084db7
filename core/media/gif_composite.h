#pragma once

#include "core/media/gif_frames.h"

#include <cstddef>
#include <span>

namespace vorn {

// Where one composite picture goes: rows of the animation's width, `stride` pixels apart.
struct PictureBuffer {
    Pixel* pixels = nullptr;
    std::size_t stride = 0;
};

// Writes the composite picture of every frame into `pictures`, one buffer per frame, each of the
// first frame's size with its pixel (x, y) at the GIF's screen coordinate (x, y). Frame 0 is
// copied whole, pixels outside its rectangle taking its palette's first colour; every later
// frame is drawn over the previous composite, except where it is transparent and beyond the
// first frame's size. Nothing is written when the counts differ.
void composeFrames(const GifAnimation& animation, std::span<const PictureBuffer> pictures);

} // namespace vorn
