#pragma once

// Writes GIF files with giflib's encoder, so tests and benchmarks make exactly the frames they
// need. Header-only: the benchmarks use it without linking the test support library.

#include <gif_lib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::test {

struct GifColour {
    std::uint8_t r = 0, g = 0, b = 0;
};

struct GifImageLayout {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width * height palette indices, row by row
    std::vector<GifColour> palette;   // the image's own colour table; empty: the global one
    int delay = 0;                    // hundredths of a second
    int transparentIndex = -1;        // -1: none
    // What a viewer that honours it does before the next image: 0 unspecified, 1 leave the image,
    // 2 restore its rectangle to the background, 3 restore what was there before it.
    int disposal = DISPOSAL_UNSPECIFIED;
    bool interlaced = false;
    bool control = true; // write a Graphics Control Extension before the image
};

struct GifFileLayout {
    int screenWidth = 0;
    int screenHeight = 0;
    std::vector<GifColour> globalPalette;
    std::vector<GifImageLayout> images;
};

namespace detail {

// giflib wants colour tables of 2, 4, ... 256 entries; missing entries are black.
inline ColorMapObject* makeColourMap(const std::vector<GifColour>& colours)
{
    if (colours.empty()) {
        return nullptr;
    }
    int size = 2;
    while (size < static_cast<int>(colours.size()) && size < 256) {
        size *= 2;
    }
    ColorMapObject* map = GifMakeMapObject(size, nullptr);
    for (int i = 0; i < size; ++i) {
        const GifColour c = i < static_cast<int>(colours.size()) ? colours[i] : GifColour{};
        map->Colors[i] = {c.r, c.g, c.b};
    }
    return map;
}

inline bool putImage(GifFileType* gif, const GifImageLayout& image)
{
    if (image.control) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = image.disposal;
        gcb.DelayTime = image.delay;
        gcb.TransparentColor = image.transparentIndex;
        GifByteType extension[4];
        const std::size_t length = EGifGCBToExtension(&gcb, extension);
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) ==
            GIF_ERROR) {
            return false;
        }
    }
    ColorMapObject* map = makeColourMap(image.palette);
    const int described = EGifPutImageDesc(gif, image.left, image.top, image.width, image.height,
                                           image.interlaced, map);
    GifFreeMapObject(map);
    if (described == GIF_ERROR) {
        return false;
    }
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height) {
        return image.pixels.empty(); // a descriptor without data, for files cut short on purpose
    }
    std::vector<int> rows;
    if (image.interlaced) {
        for (const auto& [offset, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
            for (int y = offset; y < image.height; y += step) {
                rows.push_back(y);
            }
        }
    } else {
        for (int y = 0; y < image.height; ++y) {
            rows.push_back(y);
        }
    }
    for (const int y : rows) {
        auto* row = const_cast<GifPixelType*>(image.pixels.data()) +
                    static_cast<std::size_t>(y) * image.width;
        if (EGifPutLine(gif, row, image.width) == GIF_ERROR) {
            return false;
        }
    }
    return true;
}

} // namespace detail

// Writes `layout` to `path`; false when giflib refuses something.
inline bool writeGif(const std::string& path, const GifFileLayout& layout)
{
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (gif == nullptr) {
        return false;
    }
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = detail::makeColourMap(layout.globalPalette);
    bool ok =
        EGifPutScreenDesc(gif, layout.screenWidth, layout.screenHeight, 8, 0, global) == GIF_OK;
    GifFreeMapObject(global);
    for (const GifImageLayout& image : layout.images) {
        ok = ok && detail::putImage(gif, image);
    }
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

} // namespace vorn::test
