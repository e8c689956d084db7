#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace vorn {

// How a file is cut into content-defined chunks (FastCDC with normalised chunking: a gear hash
// over the bytes, a stricter cut condition before the average size and a looser one after it).
// A cut depends only on the 64 bytes before it, so an insertion or a deletion moves no cut beyond
// the chunk it falls in (and at most the next one). Every chunk but the last is at least `min`
// bytes and at most `max`; `avg` is a power of two.
struct ChunkParams {
    std::uint32_t min = 16 * 1024;
    std::uint32_t avg = 64 * 1024;
    std::uint32_t max = 256 * 1024;

    bool operator==(const ChunkParams&) const = default;
};

// Whether a chunker can run with these sizes: 64 <= min < avg < max <= 16 MiB, avg a power of
// two.
bool validChunkParams(const ChunkParams& params);

// Cuts a stream fed piece by piece into chunks; the cuts do not depend on the pieces' sizes.
// Nothing is copied: the bytes of each chunk are handed on as parts of what was fed.
class ChunkCutter final {
public:
    struct Sink {
        std::function<void(std::string_view bytes)> bytes; // the next bytes of the current chunk
        std::function<void()> end;                         // the current chunk is complete
    };

    // `params` must be valid (validChunkParams).
    explicit ChunkCutter(const ChunkParams& params);

    void feed(std::string_view bytes, const Sink& sink);
    // Ends the last chunk, if the stream did not end on a cut.
    void finish(const Sink& sink);

private:
    // Moves over bytes of the current chunk from `data[i]` on, to its cut or to `size`; returns
    // where it stopped and whether that is a cut.
    std::size_t scan(const unsigned char* data, std::size_t i, std::size_t size, bool& cut);

    ChunkParams params;
    std::uint64_t strict; // the cut mask before the average length
    std::uint64_t loose;  // after it
    std::uint64_t hash = 0;
    std::size_t length = 0; // bytes of the current chunk so far
};

} // namespace vorn
