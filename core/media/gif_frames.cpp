#include "core/media/gif_frames.h"

#include "core/common/file_io.h"
#include "core/common/work_sharing.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace vorn {

namespace {

std::size_t area(int width, int height)
{
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

struct MemoryReader {
    const std::string& bytes;
    std::size_t position = 0;
};

int readFromMemory(GifFileType* gif, GifByteType* out, int size)
{
    auto& reader = *static_cast<MemoryReader*>(gif->UserData);
    const std::size_t count = std::min(static_cast<std::size_t>(std::max(size, 0)),
                                       reader.bytes.size() - reader.position);
    std::memcpy(out, reader.bytes.data() + reader.position, count);
    reader.position += count;
    return static_cast<int>(count);
}

struct GifCloser {
    void operator()(GifFileType* gif) const
    {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};

// What a Graphics Control Extension says about the image that follows it, and only that one.
struct Control {
    int delay = 0;
    int transparentIndex = NO_TRANSPARENT_COLOR;
};

bool readControl(GifFileType* gif, Control& control)
{
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
        return false;
    }
    GraphicsControlBlock gcb{};
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
        DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
        control.delay = gcb.DelayTime;
        control.transparentIndex = gcb.TransparentColor;
    }
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
            return false;
        }
    }
    return true;
}

bool readPixels(GifFileType* gif, GifFrame& frame)
{
    const int width = frame.width;
    const int height = frame.height;
    if (!gif->Image.Interlace) {
        return DGifGetLine(gif, frame.pixels.data(), width * height) == GIF_OK;
    }
    static constexpr int offsets[] = {0, 4, 2, 1};
    static constexpr int steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = offsets[pass]; y < height; y += steps[pass]) {
            if (DGifGetLine(gif, frame.pixels.data() + area(width, y), width) == GIF_ERROR) {
                return false;
            }
        }
    }
    return true;
}

void putWord(std::string& out, int value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Copies an image's compressed data without decompressing it, wrapped as a GIF file that holds
// just this image, so that the images can be decompressed independently of each other.
bool readCompressed(GifFileType* gif, std::string& out)
{
    const GifImageDesc& desc = gif->Image;
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) {
        return false;
    }
    out = "GIF89a";
    putWord(out, desc.Width);
    putWord(out, desc.Height);
    out.append(3, '\0'); // no global colour table
    out.push_back(',');
    putWord(out, 0);
    putWord(out, 0);
    putWord(out, desc.Width);
    putWord(out, desc.Height);
    out.push_back(desc.Interlace ? '\x40' : '\0');
    out.push_back(static_cast<char>(codeSize));
    while (block != nullptr) {
        out.append(reinterpret_cast<const char*>(block), block[0] + 1u);
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) {
            return false;
        }
    }
    out.push_back('\0');
    out.push_back(';');
    return true;
}

bool decompress(const std::string& compressed, GifFrame& frame)
{
    if (frame.width == 0 || frame.height == 0) {
        return true;
    }
    MemoryReader reader{compressed};
    int error = 0;
    const std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, readFromMemory, &error));
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (!gif || DGifGetRecordType(gif.get(), &record) == GIF_ERROR ||
        record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif.get()) == GIF_ERROR) {
        return false;
    }
    frame.pixels.resize(area(frame.width, frame.height));
    return readPixels(gif.get(), frame);
}

void fillPalette(const ColorMapObject& map, int transparentIndex, GifFrame& frame)
{
    const int count = std::clamp(map.ColorCount, 0, 256);
    for (int i = 0; i < count; ++i) {
        const GifColorType& colour = map.Colors[i];
        frame.palette[static_cast<std::size_t>(i)] = opaque(colour.Red, colour.Green, colour.Blue);
    }
    if (transparentIndex >= 0 && transparentIndex < 256) {
        frame.palette[static_cast<std::size_t>(transparentIndex)] = 0;
    }
}

// Reads the next image's description and compressed data, refusing it when the frames read so
// far plus this one would, with one composite picture each, need more than `memoryLimit` bytes.
bool readFrame(GifFileType* gif, const Control& control, std::size_t memoryLimit,
               GifAnimation& animation, std::vector<std::string>& compressed,
               std::size_t& storedBytes)
{
    if (DGifGetImageDesc(gif) == GIF_ERROR) {
        return false;
    }
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr || desc.Left < 0 || desc.Top < 0 || desc.Width < 0 || desc.Height < 0) {
        return false;
    }
    const bool first = animation.frames.empty();
    if (first && (desc.Width == 0 || desc.Height == 0)) {
        return false;
    }
    const std::size_t pixelCount = area(desc.Width, desc.Height);
    const std::size_t frameBytes = pixelCount + sizeof(GifFrame);
    const std::size_t compositeBytes =
        (first ? pixelCount : area(animation.width(), animation.height())) * sizeof(Pixel);
    const std::size_t frameCount = animation.frames.size() + 1;
    if (frameBytes > memoryLimit || compositeBytes > memoryLimit / frameCount ||
        storedBytes + frameBytes > memoryLimit - compositeBytes * frameCount) {
        return false;
    }
    storedBytes += frameBytes;

    GifFrame frame;
    frame.left = desc.Left;
    frame.top = desc.Top;
    frame.width = desc.Width;
    frame.height = desc.Height;
    fillPalette(*map, control.transparentIndex, frame);
    if (!readCompressed(gif, compressed.emplace_back())) {
        return false;
    }
    animation.frames.push_back(std::move(frame));
    animation.delays.push_back(control.delay);
    return true;
}

bool readAll(GifFileType* gif, std::size_t memoryLimit, GifAnimation& animation)
{
    Control control;
    std::vector<std::string> compressed;
    std::size_t storedBytes = 0;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) {
            return false;
        }
        switch (record) {
        case IMAGE_DESC_RECORD_TYPE:
            if (!readFrame(gif, control, memoryLimit, animation, compressed, storedBytes)) {
                return false;
            }
            control = {};
            break;
        case EXTENSION_RECORD_TYPE:
            if (!readControl(gif, control)) {
                return false;
            }
            break;
        case TERMINATE_RECORD_TYPE:
            // Decompressing is most of the work of loading, and every image can be done on
            // its own.
            return !animation.frames.empty() &&
                   shareAmongCores(animation.frames.size(), [&](std::size_t i) {
                       return decompress(compressed[i], animation.frames[i]);
                   });
        default:
            return false;
        }
    }
}

} // namespace

Pixel GifFrame::colourAt(int x, int y) const
{
    if (x < left || y < top || x - left >= width || y - top >= height) {
        return palette[0];
    }
    return palette[pixels[area(width, y - top) + static_cast<std::size_t>(x - left)]];
}

GifAnimation decodeGif(const std::string& path, std::size_t memoryLimit)
{
    Result<std::string> bytes = readWholeFile(path);
    if (!bytes) {
        return {};
    }
    MemoryReader reader{*bytes};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, readFromMemory, &error));
    if (!gif) {
        return {};
    }
    try {
        GifAnimation animation;
        if (!readAll(gif.get(), memoryLimit, animation)) {
            return {};
        }
        return animation;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::chrono::milliseconds frameDelay(const std::vector<int>& delays, std::size_t index)
{
    using std::chrono::milliseconds;
    const int stored = index < delays.size() ? delays[index] : 0;
    const milliseconds delay = stored > 0 ? milliseconds(stored) * 10 : milliseconds(100);
    return std::max(delay, milliseconds(20));
}

} // namespace vorn
