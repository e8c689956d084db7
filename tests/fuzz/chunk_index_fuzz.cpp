#include "core/updater/delta/chunk_index.h"
#include "tests/fuzz/fuzz_target.h"

#include <cstdlib>

// A chunk index comes from the web server. What reads must write out again to the same bytes, and
// the chunker must run with the sizes it names: every chunk of the input itself, cut with them,
// within those sizes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes = vorn::test::asText(data, size);
    const auto index = vorn::readChunkIndex(bytes);
    if (!index) {
        return 0;
    }
    if (vorn::writeChunkIndex(*index) != bytes) {
        std::abort();
    }
    std::uint64_t sum = 0;
    for (const vorn::ChunkRecord& chunk : index->chunks) {
        sum += chunk.length;
    }
    if (sum != index->fileSize) {
        std::abort();
    }
    std::size_t chunkBytes = 0;
    std::size_t cut = 0;
    bool tooShort = false;
    const vorn::ChunkCutter::Sink sink{[&](std::string_view piece) { chunkBytes += piece.size(); },
                                       [&] {
                                           if (chunkBytes > index->params.max) {
                                               std::abort();
                                           }
                                           // Only the last chunk may be shorter than the least.
                                           if (tooShort) {
                                               std::abort();
                                           }
                                           tooShort = chunkBytes < index->params.min;
                                           cut += chunkBytes;
                                           chunkBytes = 0;
                                       }};
    vorn::ChunkCutter cutter(index->params);
    cutter.feed(bytes.substr(0, bytes.size() / 2), sink);
    cutter.feed(bytes.substr(bytes.size() / 2), sink);
    cutter.finish(sink);
    if (cut != bytes.size()) {
        std::abort();
    }
    return 0;
}
