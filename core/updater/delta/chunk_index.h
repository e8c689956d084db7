#pragma once

#include "core/common/result.h"
#include "core/updater/delta/chunker.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The chunk index of a file: how the publisher cut it (chunker.h) and the SHA-256 of every
// chunk, so that a launcher holding an older version fetches only the chunks it lacks. It is a
// hint: what is installed is always checked against the whole-file digest of the list.
//
// Its bytes (integers little-endian):
//   8   "VORNCIX" and the format version, 1
//   32  SHA-256 of the whole file
//   8   the file's size
//   4×3 the chunker's min, avg and max
//   4   the number of chunks
//   then per chunk, in file order: 4 its length, 32 its SHA-256
// Nothing may follow.
struct ChunkRecord {
    std::uint32_t length = 0;
    std::array<unsigned char, 32> digest{};
};

struct ChunkIndex {
    std::array<unsigned char, 32> fileDigest{};
    std::uint64_t fileSize = 0;
    ChunkParams params;
    std::vector<ChunkRecord> chunks;
};

// Files smaller than this get no index: a whole download costs little more.
inline constexpr std::uint64_t chunkIndexMinFileSize = std::uint64_t{1024} * 1024;
// The longest index read: 36 bytes per chunk, about 1.8 million chunks (over 28 GiB of file with
// the publisher's chunk sizes).
inline constexpr std::uint64_t maxChunkIndexSize = std::uint64_t{64} * 1024 * 1024;
// Where the publisher puts the indexes in the release folder, one per distinct file content:
// "vorn-chunks/<SHA-256 of the file>.vci".
inline constexpr std::string_view chunkIndexFolder = "vorn-chunks";
std::string chunkIndexPath(std::string_view fileDigestHex);

std::string writeChunkIndex(const ChunkIndex& index);

// Reads an index, checking everything that can be checked without the file: the magic and
// version, the chunker's sizes (validChunkParams), the length (no more than maxChunkIndexSize,
// exactly the header and the chunks), every chunk's length (at least `min` but for the last, at
// most `max`), and their sum against the file's size. An error's text says what is wrong.
Result<ChunkIndex> readChunkIndex(std::string_view bytes);

// Whether indexFile also hashes the whole file; a caller that knows the digest already saves a
// SHA-256 over every byte.
enum class WholeFileDigest { Compute, Skip };

// Reads the file at `path` once and gives its chunks cut with `params` and, unless skipped, its
// whole SHA-256 (left zero when skipped). Errors: the file cannot be read (Disk), `stop` was set
// (Cancelled).
Result<ChunkIndex> indexFile(const std::string& path, const ChunkParams& params = {},
                             const std::atomic<bool>* stop = nullptr,
                             WholeFileDigest wholeDigest = WholeFileDigest::Compute);

} // namespace vorn
