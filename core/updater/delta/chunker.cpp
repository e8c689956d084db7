#include "core/updater/delta/chunker.h"

#include <algorithm>
#include <array>
#include <bit>

namespace vorn {
namespace {

// The gear table: 256 fixed pseudo-random numbers (splitmix64 from the seed 0x766f726e, "vorn").
// Indexes written by the publisher are cut with it; changing it changes the index format.
constexpr std::array<std::uint64_t, 256> makeGear()
{
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0x766f726e;
    for (std::uint64_t& value : table) {
        state += 0x9e3779b97f4a7c15;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        value = z ^ (z >> 31);
    }
    return table;
}
constexpr std::array<std::uint64_t, 256> gear = makeGear();

// A mask of the `bits` highest bits: with the gear hash's shift they depend on the last 64 bytes.
constexpr std::uint64_t highBits(int bits)
{
    return ~std::uint64_t{0} << (64 - bits);
}

} // namespace

bool validChunkParams(const ChunkParams& params)
{
    return params.min >= 64 && params.min < params.avg && params.avg < params.max &&
           params.max <= 16 * 1024 * 1024 && std::has_single_bit(params.avg);
}

ChunkCutter::ChunkCutter(const ChunkParams& params)
    : params(params)
    // Normalised chunking: two more bits than the average's before it, two fewer after it, which
    // brings the lengths close to the average.
    , strict(highBits(std::countr_zero(params.avg) + 2))
    , loose(highBits(std::countr_zero(params.avg) - 2))
{
}

std::size_t ChunkCutter::scan(const unsigned char* data, std::size_t i, std::size_t size, bool& cut)
{
    cut = false;
    // The first `min` bytes of a chunk are never a cut: they are passed over unhashed.
    if (length < params.min) {
        const std::size_t skipped = std::min(params.min - length, size - i);
        length += skipped;
        return i + skipped;
    }
    std::uint64_t h = hash;
    // Before the average length, then after it up to the longest.
    const std::size_t strictEnd =
        i + std::min(size - i, length < params.avg ? params.avg - length : 0);
    std::size_t j = i;
    for (; j < strictEnd; ++j) {
        h = (h << 1) + gear[data[j]];
        if ((h & strict) == 0) {
            cut = true;
            ++j;
            break;
        }
    }
    if (!cut) {
        const std::size_t looseEnd = j + std::min(size - j, params.max - (length + (j - i)));
        for (; j < looseEnd; ++j) {
            h = (h << 1) + gear[data[j]];
            if ((h & loose) == 0) {
                cut = true;
                ++j;
                break;
            }
        }
    }
    length += j - i;
    hash = h;
    cut = cut || length == params.max;
    return j;
}

void ChunkCutter::feed(std::string_view bytes, const Sink& sink)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t start = 0; // of the current chunk's bytes in `bytes`
    std::size_t i = 0;
    while (i < bytes.size()) {
        bool cut = false;
        i = scan(data, i, bytes.size(), cut);
        if (cut) {
            sink.bytes(bytes.substr(start, i - start));
            sink.end();
            start = i;
            hash = 0;
            length = 0;
        }
    }
    if (start < bytes.size()) {
        sink.bytes(bytes.substr(start));
    }
}

void ChunkCutter::finish(const Sink& sink)
{
    if (length > 0) {
        sink.end();
    }
    hash = 0;
    length = 0;
}

} // namespace vorn
