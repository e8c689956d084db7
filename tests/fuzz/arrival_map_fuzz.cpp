#include "core/updater/delta/arrival_map.h"
#include "tests/fuzz/fuzz_target.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

// A patch's staging file keeps its arrival map behind the new file's bytes, and the game folder
// may hold anything there. The first 4 bytes of the input are the new file's size (little-endian);
// the rest is the stored map, whose own digest field names the file. What reads must store the same
// bytes again and vouch only for whole blocks inside the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) {
        return 0;
    }
    std::uint64_t fileSize = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        fileSize |= std::uint64_t{data[i]} << (8 * i);
    }
    const std::string_view stored = vorn::test::asText(data + 4, size - 4);
    std::array<unsigned char, 32> digest{};
    if (stored.size() >= 56) {
        std::memcpy(digest.data(), stored.data() + 24, digest.size());
    }
    const auto map = vorn::ArrivalMap::read(stored, fileSize, digest);
    if (!map) {
        return 0;
    }
    if (map->bytes() != stored) {
        std::abort();
    }
    std::uint64_t end = 0;
    for (const vorn::ByteRange& stretch : map->arrived()) {
        if (stretch.length == 0 || stretch.first < end || stretch.first % map->blockSize() != 0 ||
            stretch.first + stretch.length > fileSize ||
            ((stretch.first + stretch.length) % map->blockSize() != 0 &&
             stretch.first + stretch.length != fileSize)) {
            std::abort();
        }
        end = stretch.first + stretch.length;
    }
    return 0;
}
