#include "core/media/gif_frames.h"

#include "core/common/file_io.h"
#include "core/common/work_sharing.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace vorn {

namespace {

// About what the allocator adds to every block it hands out.
constexpr std::size_t allocationOverhead = 16;
// giflib's state for one open file, its LZW tables mostly.
constexpr std::size_t decoderStateBytes = std::size_t{32} << 10;
// The most images decompressed at once: shareAmongCores uses up to eight threads.
constexpr std::size_t mostDecompressedAtOnce = 8;
// A set of colours made by std::make_shared: the colours and the shared count beside them.
constexpr std::size_t sharedColoursBytes = sizeof(GifPalette::Colours) + 16;

const GifPalette::Colours transparentColours{};

std::size_t area(int width, int height)
{
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

std::size_t heapBytes(std::size_t bytes)
{
    return bytes == 0 ? 0 : bytes + allocationOverhead;
}

// What decoding holds, counted when it is taken: anything that would pass the limit is refused.
class Budget final {
public:
    explicit Budget(std::size_t limit)
        : limit(limit)
    {
    }

    bool take(std::size_t bytes)
    {
        if (bytes > limit - used) {
            return false;
        }
        used += bytes;
        return true;
    }

    // Lets `items` hold `extra` more, growing its room to twice at least so that appending stays
    // linear. While the items move, the old and the new storage are both held.
    template <class T> bool makeRoom(std::vector<T>& items, std::size_t extra)
    {
        const std::size_t size = items.size();
        const std::size_t room = items.capacity();
        if (extra <= room - size) {
            return true;
        }
        const std::size_t most = limit / sizeof(T);
        if (size > most || extra > most - size) {
            return false;
        }
        const std::size_t wanted =
            std::max({size + extra, std::min(room * 2, most), std::size_t{16}});
        if (!take(heapBytes(wanted * sizeof(T)))) {
            return false;
        }
        items.reserve(wanted);
        used -= heapBytes(room * sizeof(T));
        return true;
    }

private:
    std::size_t limit;
    std::size_t used = 0;
};

struct MemoryReader {
    std::string_view bytes;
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

// Everything decoding holds until the images are decompressed.
struct Decoding {
    explicit Decoding(std::size_t memoryLimit)
        : budget(memoryLimit)
    {
    }

    Budget budget;
    GifAnimation animation;
    // Each image's compressed data wrapped as a GIF file of its own, one after the other; image i
    // is [starts[i], starts[i + 1]), the last one runs to the end.
    std::vector<GifByteType> compressed;
    std::vector<std::size_t> starts;
    // The colours made from the global table, by transparent index + 1 (0: none).
    std::array<std::shared_ptr<const GifPalette::Colours>, 257> globalColours;
    // The colours of the last image with a table of its own, which the next such image often
    // repeats.
    std::shared_ptr<const GifPalette::Colours> lastLocalColours;
};

bool append(Decoding& d, const void* bytes, std::size_t count)
{
    if (!d.budget.makeRoom(d.compressed, count)) {
        return false;
    }
    const auto* first = static_cast<const GifByteType*>(bytes);
    d.compressed.insert(d.compressed.end(), first, first + count);
    return true;
}

bool appendWord(Decoding& d, int value)
{
    const GifByteType word[] = {static_cast<GifByteType>(value & 0xFF),
                                static_cast<GifByteType>((value >> 8) & 0xFF)};
    return append(d, word, sizeof(word));
}

// Copies an image's compressed data without decompressing it, wrapped as a GIF file that holds
// just this image, so that the images can be decompressed independently of each other.
bool readCompressed(GifFileType* gif, const GifImageDesc& desc, Decoding& d)
{
    int codeSize = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) {
        return false;
    }
    static constexpr GifByteType noGlobalTable[] = {0, 0, 0};
    const GifByteType flags = desc.Interlace ? 0x40 : 0;
    const auto code = static_cast<GifByteType>(codeSize);
    if (!append(d, "GIF89a", 6) || !appendWord(d, desc.Width) || !appendWord(d, desc.Height) ||
        !append(d, noGlobalTable, 3) || !append(d, ",", 1) || !appendWord(d, 0) ||
        !appendWord(d, 0) || !appendWord(d, desc.Width) || !appendWord(d, desc.Height) ||
        !append(d, &flags, 1) || !append(d, &code, 1)) {
        return false;
    }
    while (block != nullptr) {
        if (!append(d, block, block[0] + 1u) || DGifGetCodeNext(gif, &block) == GIF_ERROR) {
            return false;
        }
    }
    return append(d, "\0;", 2);
}

bool decompress(std::string_view compressed, GifFrame& frame)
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

GifPalette::Colours coloursOf(const ColorMapObject& map, int transparentIndex)
{
    GifPalette::Colours colours{};
    const int count = std::clamp(map.ColorCount, 0, 256);
    for (int i = 0; i < count; ++i) {
        const GifColorType& colour = map.Colors[i];
        colours[static_cast<std::size_t>(i)] = opaque(colour.Red, colour.Green, colour.Blue);
    }
    if (transparentIndex >= 0 && transparentIndex < 256) {
        colours[static_cast<std::size_t>(transparentIndex)] = 0;
    }
    return colours;
}

// The frame's colours, shared with the frames before it that have the same ones where possible.
std::shared_ptr<const GifPalette::Colours> sharedColours(const ColorMapObject& map, bool global,
                                                         int transparentIndex, Decoding& d)
{
    const bool transparent = transparentIndex >= 0 && transparentIndex < 256;
    std::shared_ptr<const GifPalette::Colours>& slot =
        global ? d.globalColours[transparent ? static_cast<std::size_t>(transparentIndex) + 1 : 0]
               : d.lastLocalColours;
    const GifPalette::Colours colours = coloursOf(map, transparentIndex);
    if (slot != nullptr && (global || *slot == colours)) {
        return slot;
    }
    if (!d.budget.take(heapBytes(sharedColoursBytes))) {
        return nullptr;
    }
    slot = std::make_shared<const GifPalette::Colours>(colours);
    return slot;
}

// giflib appends a record of every image it reads, with a copy of the image's colour table;
// nothing here reads them, so they are dropped at once and giflib holds one image's at most.
void dropSavedImages(GifFileType* gif)
{
    GifFreeSavedImages(gif);
    gif->SavedImages = nullptr;
    gif->ImageCount = 0;
}

// Reads the next image's description and compressed data, counting what it keeps and one
// composite picture for it.
bool readFrame(GifFileType* gif, const Control& control, Decoding& d)
{
    if (DGifGetImageDesc(gif) == GIF_ERROR) {
        return false;
    }
    dropSavedImages(gif);
    const GifImageDesc desc = gif->Image;
    const bool global = desc.ColorMap == nullptr;
    const ColorMapObject* map = global ? gif->SColorMap : desc.ColorMap;
    if (map == nullptr || desc.Left < 0 || desc.Top < 0 || desc.Width < 0 || desc.Height < 0) {
        return false;
    }
    GifAnimation& animation = d.animation;
    const bool first = animation.frames.empty();
    if (first && (desc.Width == 0 || desc.Height == 0)) {
        return false;
    }
    const std::size_t pixelCount = area(desc.Width, desc.Height);
    const std::size_t compositeBytes =
        (first ? pixelCount : area(animation.width(), animation.height())) * sizeof(Pixel);
    Budget& budget = d.budget;
    if (!budget.take(compositeBytes) || !budget.take(heapBytes(pixelCount)) ||
        !budget.makeRoom(animation.frames, 1) || !budget.makeRoom(animation.delays, 1) ||
        !budget.makeRoom(d.starts, 1)) {
        return false;
    }
    auto colours = sharedColours(*map, global, control.transparentIndex, d);
    if (colours == nullptr) {
        return false;
    }

    GifFrame frame;
    frame.left = desc.Left;
    frame.top = desc.Top;
    frame.width = desc.Width;
    frame.height = desc.Height;
    frame.palette = GifPalette(std::move(colours));
    d.starts.push_back(d.compressed.size());
    if (!readCompressed(gif, desc, d)) {
        return false;
    }
    animation.frames.push_back(std::move(frame));
    animation.delays.push_back(control.delay);
    return true;
}

bool decompressAll(Decoding& d)
{
    const std::size_t count = d.animation.frames.size();
    if (count == 0 || !d.budget.take(std::min(count, mostDecompressedAtOnce) * decoderStateBytes)) {
        return false;
    }
    const std::string_view all(reinterpret_cast<const char*>(d.compressed.data()),
                               d.compressed.size());
    // Decompressing is most of the work of loading, and every image can be done on its own.
    return shareAmongCores(count, [&](std::size_t i) {
        const std::size_t end = i + 1 < count ? d.starts[i + 1] : all.size();
        return decompress(all.substr(d.starts[i], end - d.starts[i]), d.animation.frames[i]);
    });
}

bool readAll(GifFileType* gif, Decoding& d)
{
    Control control;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) {
            return false;
        }
        switch (record) {
        case IMAGE_DESC_RECORD_TYPE:
            if (!readFrame(gif, control, d)) {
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
            return decompressAll(d);
        default:
            return false;
        }
    }
}

} // namespace

GifPalette::GifPalette()
    : colours(std::shared_ptr<const Colours>(), &transparentColours)
{
}

GifPalette::GifPalette(std::shared_ptr<const Colours> colours)
    : colours(std::move(colours))
{
}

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
    try {
        Decoding d(memoryLimit);
        if (!d.budget.take(heapBytes(bytes->size())) || !d.budget.take(decoderStateBytes)) {
            return {};
        }
        MemoryReader reader{*bytes};
        int error = 0;
        const std::unique_ptr<GifFileType, GifCloser> gif(
            DGifOpen(&reader, readFromMemory, &error));
        if (!gif || !readAll(gif.get(), d)) {
            return {};
        }
        return std::move(d.animation);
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
