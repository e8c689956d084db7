/*
 * Writes each input to a file, decodes it as a GIF under a memory limit, asks for the delay of
 * each frame and composes small animations into one block of pixels. Results are not compared; the
 * target looks for crashes.
 */
#include "core/media/gif_composite.h"
#include "core/media/gif_frames.h"
#include "tests/fuzz/fuzz_target.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::size_t memoryLimit = std::size_t{64} << 20;
// Longer animations are decoded but not composed, which bounds the pixel block allocated per
// input.
constexpr std::size_t mostFramesComposed = 32;

// The decoder reads a path, so each input is written to one file in a folder of this process's
// own (parallel fuzzing jobs must not share it), removed when the process ends normally.
struct InputFile {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vorn-fuzz-gif-" + std::to_string(getpid()));
    std::string path = (folder / "input.gif").string();

    InputFile() { std::filesystem::create_directories(folder); }
    ~InputFile()
    {
        std::error_code ignored;
        // The overload with an error code is used because an exception leaving a destructor would
        // end the process.
        std::filesystem::remove_all(folder, ignored);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const InputFile input;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before decodeGif opens it.
    std::ofstream(input.path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    const vorn::GifAnimation animation = vorn::decodeGif(input.path, memoryLimit);
    for (std::size_t i = 0; i < animation.delays.size(); ++i) {
        (void)vorn::frameDelay(animation.delays, i);
    }
    const std::size_t count = animation.frames.size();
    if (count == 0 || count > mostFramesComposed) {
        return 0;
    }
    const auto width = static_cast<std::size_t>(animation.width());
    const auto area = width * static_cast<std::size_t>(animation.height());
    std::vector<vorn::Pixel> pixels(area * count);
    std::vector<vorn::PictureBuffer> pictures;
    for (std::size_t i = 0; i < count; ++i) {
        // Picture i starts at i * area. The pixel vector is not resized afterwards, so these
        // pointers stay valid.
        pictures.push_back({pixels.data() + i * area, width});
    }
    vorn::composeFrames(animation, pictures);
    return 0;
}
