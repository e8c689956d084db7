#pragma once

#include "core/common/result.h"
#include "core/updater/delta/chunker.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The chunk index of a file: how the publisher cut it (chunker.h) and the SHA-256 of every
// chunk, so that a launcher holding an older version fetches only the chunks it lacks. From
// version 2 on, every chunk is also cut again into sub-chunks of about 2 KiB, so that of a chunk
// the launcher lacks it fetches only the sub-chunks it lacks. It is a hint: what is installed is
// always checked against the whole-file digest of the list.
//
// Version 1 (integers little-endian):
//   8   "VORNCIX" and the format version, 1
//   32  SHA-256 of the whole file
//   8   the file's size
//   4×3 the chunker's min, avg and max
//   4   the number of chunks
//   then per chunk, in file order: 4 its length, 32 its SHA-256
// Version 2, whose first part (the head) a launcher fetches alone, and then by range only the
// sub-chunk records of the chunks it lacks:
//   8   "VORNCIX" and the format version, 2
//   32, 8, 4×3, 4 as in version 1
//   4×3 the sub-chunker's min, avg and max (max at most 65535, at most the chunker's min)
//   then per chunk, in file order: 4 its length, 32 its SHA-256, 4 its number of sub-chunks
//   then per chunk, in file order, its sub-chunks in order: 2 the length, 8 the first 8 bytes of
//   its SHA-256
// Nothing may follow.
struct SubChunkRecord {
    std::uint16_t length = 0;
    std::array<unsigned char, 8> digest{};

    bool operator==(const SubChunkRecord&) const = default;
};

struct ChunkRecord {
    std::uint32_t length = 0;
    std::array<unsigned char, 32> digest{};
};

struct ChunkIndex {
    std::array<unsigned char, 32> fileDigest{};
    std::uint64_t fileSize = 0;
    ChunkParams params;
    std::vector<ChunkRecord> chunks;
    // Version 2 only: how the chunks are cut into sub-chunks, how many each chunk has, and by
    // chunk those read so far (all of a chunk's or none).
    std::optional<ChunkParams> subParams;
    std::vector<std::uint32_t> subCounts;
    std::vector<std::vector<SubChunkRecord>> subChunks;
};

// How the publisher cuts chunks into sub-chunks: 1 KiB on average, half zsync's block size. On a
// 64 MiB pack with 1 % of its bytes changed in 512-byte edits spread evenly, the sub-chunks to
// fetch and their records make 3.5 MB and 0.54 MB at 1 KiB, 5.5 MB and 0.27 MB at 2 KiB, 2.5 MB
// and 1.1 MB at 512 bytes (zsync: 3.4 MB and its 0.23 MB control file); for scattered overwrites
// of 4 KiB 1 KiB fetches 451 KB where 2 KiB fetches 623 KB. Below 1 KiB the records of the
// chunks to patch and the launcher's table of its own sub-chunks (24 bytes each) grow faster than
// the bytes saved.
inline constexpr ChunkParams publishedSubChunkParams{256, 1024, 4096};

// Files smaller than this get no index: a whole download costs little more.
inline constexpr std::uint64_t chunkIndexMinFileSize = std::uint64_t{1024} * 1024;
// The longest index read: 36 bytes per chunk, about 1.8 million chunks (over 28 GiB of file with
// the publisher's chunk sizes).
inline constexpr std::uint64_t maxChunkIndexSize = std::uint64_t{64} * 1024 * 1024;
// Where the publisher puts the indexes in the release folder, one per distinct file content:
// "vorn-chunks/<SHA-256 of the file>.vci".
inline constexpr std::string_view chunkIndexFolder = "vorn-chunks";
std::string chunkIndexPath(std::string_view fileDigestHex);

// Version 1 without subParams, version 2 with them (every chunk's sub-chunks given).
std::string writeChunkIndex(const ChunkIndex& index);

// Reads a whole index, checking everything that can be checked without the file: the magic and
// version, the chunker's sizes (validChunkParams; a sub-chunker's too), the length (no more than
// maxChunkIndexSize, exactly the header, the chunks and their sub-chunks), every chunk's length
// (at least `min` but for the last, at most `max`), and their sum against the file's size; every
// sub-chunk's length likewise within its chunk, and their sum against the chunk's. An error's
// text says what is wrong.
Result<ChunkIndex> readChunkIndex(std::string_view bytes);

// How many bytes from the start of an index a reader needs before readChunkIndexHead: the whole
// index of version 1, the head of version 2. Nothing while `prefix` is too short to tell (under
// 64 bytes); an error when it is not the start of an index of a known version.
Result<std::optional<std::uint64_t>> chunkIndexHeadSize(std::string_view prefix);

// What a launcher asks for first of the index of a file of this size: the head of version 2
// with a quarter more chunks than the publisher's average size gives, and a few more.
std::uint64_t chunkIndexHeadGuess(std::uint64_t fileSize);

// Reads the head of an index from the first bytes of it (at least chunkIndexHeadSize of them):
// for version 1 the whole index, for version 2 the chunks without their sub-chunks, with those
// checked as readChunkIndex would. The sub-chunks of a chunk whose records are wholly within
// `prefix` are read too.
Result<ChunkIndex> readChunkIndexHead(std::string_view prefix);

// A stretch of an index file.
struct IndexSpan {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};
// Version 2: where the sub-chunk records of each chunk lie in the index file, by chunk.
std::vector<IndexSpan> subChunkSpans(const ChunkIndex& index);

// Reads the sub-chunk records of `chunk` (its subChunkSpans bytes) into it, checking their
// lengths against the chunk's; false, and the chunk left without them, when they do not fit.
bool readSubChunks(ChunkIndex& index, std::size_t chunk, std::string_view bytes);

// Cuts bytes (a chunk) into sub-chunks with `params` (valid) and gives their records.
std::vector<SubChunkRecord> subChunksOf(std::string_view bytes, const ChunkParams& params);

// Whether indexFile also hashes the whole file; a caller that knows the digest already saves a
// SHA-256 over every byte.
enum class WholeFileDigest { Compute, Skip };

// Reads the file at `path` once and gives its chunks cut with `params` and, unless skipped, its
// whole SHA-256 (left zero when skipped), and with `subParams` every chunk's sub-chunks. Errors:
// the file cannot be read (Disk), `stop` was set (Cancelled).
Result<ChunkIndex> indexFile(const std::string& path, const ChunkParams& params = {},
                             const std::atomic<bool>* stop = nullptr,
                             WholeFileDigest wholeDigest = WholeFileDigest::Compute,
                             std::optional<ChunkParams> subParams = std::nullopt);

} // namespace vorn
