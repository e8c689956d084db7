#include "core/updater/delta/chunk_index.h"
#include "tests/fuzz/fuzz_target.h"

#include <cstdlib>
#include <vector>

namespace {

// The head of an index and its sub-chunk records, as a launcher reads them by range, must give
// what the whole index gives; any prefix reads as a head or not at all, without a crash.
void checkHead(std::string_view bytes, const vorn::ChunkIndex& whole)
{
    const auto headSize = vorn::chunkIndexHeadSize(bytes);
    if (!headSize || !*headSize || **headSize > bytes.size()) {
        std::abort();
    }
    auto head = vorn::readChunkIndexHead(bytes.substr(0, **headSize));
    if (!head || head->chunks.size() != whole.chunks.size() || head->subParams != whole.subParams) {
        std::abort();
    }
    const std::vector<vorn::IndexSpan> spans = vorn::subChunkSpans(*head);
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (head->chunks[i].digest != whole.chunks[i].digest ||
            spans[i].first + spans[i].length > bytes.size() ||
            !vorn::readSubChunks(*head, i, bytes.substr(spans[i].first, spans[i].length)) ||
            head->subChunks[i] != whole.subChunks[i]) {
            std::abort();
        }
    }
}

} // namespace

// A chunk index comes from the web server. What reads must write out again to the same bytes, and
// the chunker must run with the sizes it names: every chunk of the input itself, cut with them,
// within those sizes; of an index with sub-chunks, its sub-chunks too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes = vorn::test::asText(data, size);
    // Any prefix, as the first answer for the head may be.
    if (const auto head = vorn::readChunkIndexHead(bytes.substr(0, size / 2))) {
        for (const auto& pieces : head->subChunks) {
            std::uint64_t sum = 0;
            for (const vorn::SubChunkRecord& piece : pieces) {
                sum += piece.length;
            }
            if (!pieces.empty() && sum == 0) {
                std::abort();
            }
        }
    }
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
    checkHead(bytes, *index);
    if (index->subParams) {
        vorn::ChunkCutter subCutter(*index->subParams);
        std::size_t piece = 0;
        const vorn::ChunkCutter::Sink subSink{[&](std::string_view part) { piece += part.size(); },
                                              [&] {
                                                  if (piece > index->subParams->max) {
                                                      std::abort();
                                                  }
                                                  piece = 0;
                                              }};
        subCutter.feed(bytes, subSink);
        subCutter.finish(subSink);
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
