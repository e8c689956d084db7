/*
 * Builds, stores and reads back chunk indexes. indexFile reads a file in blocks and finds the
 * chunk cuts on the calling thread, while ChunkHasher digests those chunks, and cuts and digests
 * their sub-chunks, on a helper thread; its finish() must run before the results are used.
 * writeChunkIndex turns the result into bytes. Reading goes in stages: chunkIndexHeadSize tells
 * how many bytes the head takes, readChunkIndexHead checks and loads it, and readSubChunks fills
 * in sub-chunks chunk by chunk as their bytes, located by subChunkSpans, come to hand.
 */
#include "core/updater/delta/chunk_index.h"

#include "core/common/file_io.h"
#include "core/updater/hashing/block_pipeline.h"
#include "core/updater/hashing/file_digest.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace vorn {
namespace {

constexpr std::string_view magic{"VORNCIX", 7};
constexpr char version1 = 1;
constexpr char version2 = 2;
// Comes to 64 bytes, with the chunk count in the last four. chunkIndexHeadSize finds the count by
// that position, so a field added after it would break the lookup.
constexpr std::size_t headerSize = 8 + 32 + 8 + 4 * 3 + 4;
// The sub-chunker's sizes follow the count, for 76 bytes in all, which leaves the count at offset
// 60 in both versions.
constexpr std::size_t header2Size = headerSize + std::size_t{4} * 3;
constexpr std::size_t recordSize = 4 + 32;
constexpr std::size_t record2Size = 4 + 32 + 4;
constexpr std::size_t subRecordSize = 2 + 8;

// Writes the lowest `bytes` bytes of the value, lowest first, and drops anything above them:
// 0x1234 in two bytes gives 34 12.
void putInteger(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// Reads integers and digests from the front of the bytes; the caller has checked the length.
class Reader final {
public:
    explicit Reader(std::string_view bytes)
        : bytes(bytes)
    {
    }
    std::uint64_t integer(int size)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i) {
            // The cast to unsigned char matters where char is signed: a byte such as 0x80 would
            // otherwise widen to a negative number and set all the higher bits of the value.
            value |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
        }
        at += size;
        return value;
    }
    void digest(std::array<unsigned char, 32>& out)
    {
        std::memcpy(out.data(), bytes.data() + at, out.size());
        at += out.size();
    }
    void digest8(std::array<unsigned char, 8>& out)
    {
        std::memcpy(out.data(), bytes.data() + at, out.size());
        at += out.size();
    }

private:
    std::string_view bytes;
    std::size_t at = 0;
};

// A sub-chunk's length is stored in two bytes, hence the limit of 65535.
bool validSubChunkParams(const ChunkParams& sub, const ChunkParams& chunks)
{
    return validChunkParams(sub) && sub.max <= 65535 && sub.max <= chunks.min;
}

void putParams(std::string& out, const ChunkParams& params)
{
    putInteger(out, params.min, 4);
    putInteger(out, params.avg, 4);
    putInteger(out, params.max, 4);
}

ChunkParams readParams(Reader& reader)
{
    ChunkParams params;
    params.min = static_cast<std::uint32_t>(reader.integer(4));
    params.avg = static_cast<std::uint32_t>(reader.integer(4));
    params.max = static_cast<std::uint32_t>(reader.integer(4));
    return params;
}

} // namespace

std::string chunkIndexPath(std::string_view fileDigestHex)
{
    return std::string(chunkIndexFolder) + "/" + std::string(fileDigestHex) + ".vci";
}

std::string writeChunkIndex(const ChunkIndex& index)
{
    // The presence of subParams alone decides the version and the layout. With it, subChunks must
    // hold an entry for each chunk, because the loop below takes the counts from there and not
    // from subCounts.
    const bool sub = index.subParams.has_value();
    std::string out;
    out.reserve((sub ? header2Size : headerSize) +
                (sub ? record2Size : recordSize) * index.chunks.size());
    out += magic;
    out += sub ? version2 : version1;
    out.append(reinterpret_cast<const char*>(index.fileDigest.data()), index.fileDigest.size());
    putInteger(out, index.fileSize, 8);
    putParams(out, index.params);
    putInteger(out, index.chunks.size(), 4);
    if (sub) {
        putParams(out, *index.subParams);
    }
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        const ChunkRecord& chunk = index.chunks[i];
        putInteger(out, chunk.length, 4);
        out.append(reinterpret_cast<const char*>(chunk.digest.data()), chunk.digest.size());
        if (sub) {
            putInteger(out, index.subChunks[i].size(), 4);
        }
    }
    // The sub-chunk records come in a second pass, after the last chunk record, so that the head
    // is one unbroken stretch that can be fetched and read without them.
    if (sub) {
        for (const std::vector<SubChunkRecord>& pieces : index.subChunks) {
            for (const SubChunkRecord& piece : pieces) {
                putInteger(out, piece.length, 2);
                out.append(reinterpret_cast<const char*>(piece.digest.data()), piece.digest.size());
            }
        }
    }
    return out;
}

Result<std::optional<std::uint64_t>> chunkIndexHeadSize(std::string_view prefix)
{
    // A short prefix is compared with as much of the magic as it covers: "VOR" may still become an
    // index and gives nothing yet, while "VOX" is refused at once. An empty prefix gives nothing
    // too.
    if (prefix.size() < headerSize) {
        if (prefix.substr(0, magic.size()) != magic.substr(0, prefix.size())) {
            return Error{"not a chunk index"};
        }
        return std::optional<std::uint64_t>{};
    }
    if (prefix.substr(0, magic.size()) != magic) {
        return Error{"not a chunk index"};
    }
    // Jumps to offset 60, where the count lies. For 100 chunks version 1 takes 64 + 100 * 36 =
    // 3664 bytes, and the head of version 2 takes 76 + 100 * 40 = 4076.
    Reader reader(prefix.substr(headerSize - 4));
    const std::uint64_t count = reader.integer(4);
    if (prefix[7] == version1) {
        return std::optional<std::uint64_t>{headerSize + count * recordSize};
    }
    if (prefix[7] == version2) {
        return std::optional<std::uint64_t>{header2Size + count * record2Size};
    }
    return Error{"chunk index of an unknown version " +
                 std::to_string(static_cast<unsigned char>(prefix[7]))};
}

// Only a first request size, so it need not be exact. If the average size gives 1000 chunks, it
// allows for 1000 + 250 + 16 = 1266 records, which is 76 + 1266 * 40 = 50716 bytes. The 16 extra
// keep the guess useful for small files, where a quarter rounds down to little or nothing.
std::uint64_t chunkIndexHeadGuess(std::uint64_t fileSize)
{
    const ChunkParams params;
    const std::uint64_t chunks = fileSize / params.avg;
    return header2Size + record2Size * (chunks + chunks / 4 + 16);
}

Result<ChunkIndex> readChunkIndexHead(std::string_view bytes)
{
    if (bytes.size() > maxChunkIndexSize) {
        return Error{"chunk index longer than " + std::to_string(maxChunkIndexSize) + " bytes"};
    }
    auto headSize = chunkIndexHeadSize(bytes);
    if (!headSize) {
        return headSize.error();
    }
    if (!*headSize) {
        return Error{"not a chunk index"};
    }
    // chunkIndexHeadSize has already accepted the version, so anything other than 2 is version 1
    // here.
    const bool sub = bytes[7] == version2;
    const std::uint64_t headCount =
        (**headSize - (sub ? header2Size : headerSize)) / (sub ? record2Size : recordSize);
    // Before anything past the first header's bytes is read.
    if (bytes.size() < **headSize || (!sub && bytes.size() != **headSize)) {
        return Error{"chunk index of " + std::to_string(bytes.size()) + " bytes for " +
                     std::to_string(headCount) + " chunks"};
    }
    // Starts at offset 8, just past the magic and the version byte; from here the fields are taken
    // strictly in stored order.
    Reader reader(bytes.substr(magic.size() + 1));
    ChunkIndex index;
    reader.digest(index.fileDigest);
    index.fileSize = reader.integer(8);
    index.params = readParams(reader);
    const std::uint64_t count = reader.integer(4);
    // Valid sizes have a minimum of at least 64, so the division by the sub-chunker's minimum
    // further down cannot be by zero.
    if (!validChunkParams(index.params)) {
        return Error{"chunk index with chunk sizes that cannot be"};
    }
    if (sub) {
        index.subParams = readParams(reader);
        if (!validSubChunkParams(*index.subParams, index.params)) {
            return Error{"chunk index with sub-chunk sizes that cannot be"};
        }
    }
    // The length check above has tied the count to bytes really present, so a forged or damaged
    // count cannot ask for a huge allocation: 64 MiB holds under 1.9 million records.
    index.chunks.resize(count);
    if (sub) {
        index.subCounts.resize(count);
        index.subChunks.resize(count);
    }
    std::uint64_t sum = 0;
    std::uint64_t subSum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        ChunkRecord& chunk = index.chunks[i];
        chunk.length = static_cast<std::uint32_t>(reader.integer(4));
        reader.digest(chunk.digest);
        const bool last = i + 1 == count;
        // Only the last chunk may be shorter than the minimum, because the file can end before the
        // cutter has passed it. An empty chunk is never valid, not even as the last.
        if (chunk.length == 0 || chunk.length > index.params.max ||
            (!last && chunk.length < index.params.min)) {
            return Error{"chunk " + std::to_string(i) + " of the index has a length (" +
                         std::to_string(chunk.length) + ") the chunker cannot give"};
        }
        if (sub) {
            // With a minimum of 256, a chunk of 1000 bytes may have 1000 / 256 + 1 = 4 sub-chunks:
            // three of the minimum length and a shorter last one.
            const std::uint32_t subCount = static_cast<std::uint32_t>(reader.integer(4));
            // At least one, and no more than the shortest sub-chunks give.
            if (subCount == 0 || subCount > chunk.length / index.subParams->min + 1) {
                return Error{"chunk " + std::to_string(i) + " of the index has " +
                             std::to_string(subCount) + " sub-chunks"};
            }
            index.subCounts[i] = subCount;
            subSum += subCount;
        }
        sum += chunk.length;
    }
    if (sum != index.fileSize) {
        return Error{"the chunks of the index make " + std::to_string(sum) + " bytes, not " +
                     std::to_string(index.fileSize)};
    }
    // The counts in the head already fix the length of the whole index, so one that would grow too
    // long is refused before the rest of it is fetched.
    if (sub && **headSize + subSum * subRecordSize > maxChunkIndexSize) {
        return Error{"chunk index longer than " + std::to_string(maxChunkIndexSize) + " bytes"};
    }
    // Only too many bytes are an error here. Fewer are normal, as the caller may hold just the
    // head; readChunkIndex is what insists on the full length.
    if (sub && bytes.size() > **headSize + subSum * subRecordSize) {
        return Error{"chunk index of " + std::to_string(bytes.size()) + " bytes for " +
                     std::to_string(subSum) + " sub-chunks"};
    }
    if (sub) {
        // Chunks whose records are cut off by the end of the bytes keep an empty subChunks entry,
        // to be filled later by readSubChunks. Those wholly present must pass its checks, or the
        // whole index is refused.
        const std::vector<IndexSpan> spans = subChunkSpans(index);
        for (std::size_t i = 0; i < count; ++i) {
            const IndexSpan span = spans[i];
            if (span.first + span.length <= bytes.size() &&
                !readSubChunks(index, i, bytes.substr(span.first, span.length))) {
                return Error{"the sub-chunks of chunk " + std::to_string(i) +
                             " of the index do not make it"};
            }
        }
    }
    return index;
}

Result<ChunkIndex> readChunkIndex(std::string_view bytes)
{
    auto index = readChunkIndexHead(bytes);
    // Version 1 needs no further check, since readChunkIndexHead accepts it only at its exact
    // length. For version 2 the full length also means that each span lay within the bytes, so no
    // chunk is left without its sub-chunks.
    if (index && index->subParams) {
        const std::vector<IndexSpan> spans = subChunkSpans(*index);
        // Without chunks there is no last span to measure by, but then the head's own checks have
        // already allowed nothing besides the 76 header bytes.
        const std::uint64_t end =
            spans.empty() ? bytes.size() : spans.back().first + spans.back().length;
        if (bytes.size() != end) {
            return Error{"chunk index of " + std::to_string(bytes.size()) + " bytes, not " +
                         std::to_string(end)};
        }
    }
    return index;
}

// Adds up the counts from the head, so it works before any sub-chunk is read. Two chunks with 3
// and 2 sub-chunks have records from 76 + 2 * 40 = 156: the spans are {156, 30} and {186, 20}.
// Version 1 gives no spans.
std::vector<IndexSpan> subChunkSpans(const ChunkIndex& index)
{
    std::vector<IndexSpan> spans;
    if (!index.subParams) {
        return spans;
    }
    spans.reserve(index.chunks.size());
    std::uint64_t at = header2Size + record2Size * index.chunks.size();
    for (const std::uint32_t count : index.subCounts) {
        spans.push_back({at, std::uint64_t{count} * subRecordSize});
        at += spans.back().length;
    }
    return spans;
}

bool readSubChunks(ChunkIndex& index, std::size_t i, std::string_view bytes)
{
    if (!index.subParams || i >= index.subCounts.size() ||
        bytes.size() != std::uint64_t{index.subCounts[i]} * subRecordSize) {
        return false;
    }
    Reader reader(bytes);
    // Parsed into a local list and moved into the index only after the last check, so a failure
    // leaves the chunk's entry as it was.
    std::vector<SubChunkRecord> pieces(index.subCounts[i]);
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        pieces[k].length = static_cast<std::uint16_t>(reader.integer(2));
        reader.digest8(pieces[k].digest);
        const bool last = k + 1 == pieces.size();
        if (pieces[k].length == 0 || pieces[k].length > index.subParams->max ||
            (!last && pieces[k].length < index.subParams->min)) {
            return false;
        }
        sum += pieces[k].length;
    }
    // Lengths that are each in range can still miss the chunk's end; only an exact sum lets the
    // pieces be laid end to end over the chunk.
    if (sum != index.chunks[i].length) {
        return false;
    }
    index.subChunks[i] = std::move(pieces);
    return true;
}

// Starts from a fresh cutter, as ChunkHasher does at each chunk's start, so with equal params the
// same chunk bytes give the same records on both paths.
std::vector<SubChunkRecord> subChunksOf(std::string_view bytes, const ChunkParams& params)
{
    std::vector<SubChunkRecord> pieces;
    ChunkCutter cutter(params);
    std::size_t start = 0;
    std::size_t end = 0;
    const ChunkCutter::Sink sink{
        [&](std::string_view piece) {
            // The cutter hands on views into `bytes` itself, so the pointer difference is the
            // offset where the piece ends. Nothing is copied; the digest is taken over the whole
            // piece once its end is known.
            end = static_cast<std::size_t>(piece.data() + piece.size() - bytes.data());
        },
        [&] {
            std::array<unsigned char, 32> digest{};
            (void)sha256Of(bytes.substr(start, end - start), digest);
            SubChunkRecord record;
            record.length = static_cast<std::uint16_t>(end - start);
            std::memcpy(record.digest.data(), digest.data(), record.digest.size());
            pieces.push_back(record);
            start = end;
        }};
    cutter.feed(bytes, sink);
    // Closes the piece still open when the bytes run out. After a cut exactly at the end, or for
    // empty input, it adds nothing.
    cutter.finish(sink);
    return pieces;
}

namespace {

// A block of a file as read, and where chunks end in it: after ends[k] bytes of it.
struct ScannedBlock {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::vector<std::size_t> ends;
};

// Hashes the chunks of scanned blocks on a helper thread while the reading thread reads the next
// blocks and finds their cuts; a few blocks are in flight. The chunks and digests belong to the
// helper until finish() has joined it.
class ChunkHasher final {
public:
    // Both the sink and the pipeline's callback hold `this`, so the object must stay at the
    // address where it was built.
    ChunkHasher(WholeFileDigest wholeDigest, const std::optional<ChunkParams>& subParams)
        : hashWhole(wholeDigest == WholeFileDigest::Compute)
        , subCutter(subParams ? std::optional<ChunkCutter>(std::in_place, *subParams)
                              : std::nullopt)
        , subSink{[this](std::string_view piece) {
                      subChunk->update(piece);
                      subLength += piece.size();
                  },
                  [this] { endSubChunk(); }}
        , pipeline(makeBlocks(), [this](const ScannedBlock& block) { hash(block); })
    {
    }

    // A block to fill, once one is free.
    ScannedBlock take()
    {
        // Blocks are used over and over with their buffers; without this reset the cuts of an
        // earlier block would be applied to the new bytes.
        ScannedBlock block = pipeline.take();
        block.size = 0;
        block.ends.clear();
        return block;
    }

    void submit(ScannedBlock block) { pipeline.submit(std::move(block)); }

    // Waits until every block submitted is hashed; false when a digest failed.
    bool finish(ChunkIndex& index)
    {
        // Has to come first: until the helper is joined, the lists and digests read below may
        // still be changing.
        pipeline.finish();
        index.chunks = std::move(chunks);
        if (subCutter) {
            index.subChunks = std::move(pieces);
            index.subCounts.clear();
            for (const auto& ofChunk : index.subChunks) {
                index.subCounts.push_back(static_cast<std::uint32_t>(ofChunk.size()));
            }
        }
        std::array<unsigned char, 32>& wholeOut = index.fileDigest;
        return ok && (!hashWhole || whole.finish(wholeOut));
    }

private:
    static constexpr int blocksInFlight = 4;

    static std::vector<ScannedBlock> makeBlocks()
    {
        std::vector<ScannedBlock> blocks(blocksInFlight);
        for (ScannedBlock& block : blocks) {
            // Left uninitialised, as each buffer is filled by a read and used only up to the
            // block's size.
            block.data = std::make_unique_for_overwrite<char[]>(hashReadChunk);
        }
        return blocks;
    }

    void hash(const ScannedBlock& block)
    {
        if (hashWhole) {
            whole.update({block.data.get(), block.size});
        }
        // With 100 bytes and ends {30, 70}, bytes 0 to 30 complete the chunk carried over from
        // earlier blocks, 30 to 70 are a chunk of their own, and 70 to 100 open the next, which
        // stays in `chunk` and `current` until a later block ends it.
        std::size_t at = 0;
        for (const std::size_t end : block.ends) {
            chunk->update({block.data.get() + at, end - at});
            if (subCutter) {
                subCutter->feed({block.data.get() + at, end - at}, subSink);
                // Ends the sub-chunk at the chunk's end too, so none spans two chunks and each
                // chunk's records depend on its own bytes alone.
                subCutter->finish(subSink);
            }
            current.length += static_cast<std::uint32_t>(end - at);
            // finish() stands before `ok` so that it still runs after an earlier failure; one
            // failure keeps `ok` false for good.
            ok = chunk->finish(current.digest) && ok;
            chunks.push_back(current);
            pieces.push_back(std::move(currentPieces));
            currentPieces.clear();
            current = {};
            chunk = std::make_unique<Sha256>();
            at = end;
        }
        chunk->update({block.data.get() + at, block.size - at});
        if (subCutter) {
            subCutter->feed({block.data.get() + at, block.size - at}, subSink);
        }
        current.length += static_cast<std::uint32_t>(block.size - at);
    }

    // Called by the sub-cutter at each cut. The length goes into 16 bits, so subParams.max must
    // not exceed 65535.
    void endSubChunk()
    {
        std::array<unsigned char, 32> digest{};
        ok = subChunk->finish(digest) && ok;
        SubChunkRecord record;
        record.length = static_cast<std::uint16_t>(subLength);
        std::memcpy(record.digest.data(), digest.data(), record.digest.size());
        currentPieces.push_back(record);
        subChunk = std::make_unique<Sha256>();
        subLength = 0;
    }

    const bool hashWhole;
    // The helper's until it is joined.
    Sha256 whole;
    std::unique_ptr<Sha256> chunk = std::make_unique<Sha256>();
    ChunkRecord current;
    std::vector<ChunkRecord> chunks;
    bool ok = true;
    // The sub-chunks of the current chunk, when they are cut.
    std::optional<ChunkCutter> subCutter;
    ChunkCutter::Sink subSink;
    std::unique_ptr<Sha256> subChunk = std::make_unique<Sha256>();
    std::uint64_t subLength = 0;
    // A member and not a local of hash(), because a chunk, and with it this list, can run over
    // several blocks.
    std::vector<SubChunkRecord> currentPieces;
    std::vector<std::vector<SubChunkRecord>> pieces;
    // Declared last: its helper starts once the rest is there, and is ended first.
    BlockPipeline<ScannedBlock> pipeline;
};

} // namespace

Result<ChunkIndex> indexFile(const std::string& path, const ChunkParams& params,
                             const std::atomic<bool>* stop, WholeFileDigest wholeDigest,
                             std::optional<ChunkParams> subParams)
{
    std::FILE* file = openFile(path, "rb");
    if (file == nullptr) {
        return Error{"cannot open " + path, ErrorKind::Disk};
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
    // The reads are already large blocks, so stdio's own buffer would bring no gain.
    std::setvbuf(file, nullptr, _IONBF, 0);

    ChunkIndex index;
    index.params = params;
    index.subParams = subParams;
    // Built in place, since a ChunkHasher cannot be moved, and inside the try because its
    // construction starts the helper thread, which can fail.
    std::optional<ChunkHasher> hasherSlot;
    try {
        hasherSlot.emplace(wholeDigest, subParams);
    } catch (const std::system_error& e) {
        return Error{std::string("cannot start a thread: ") + e.what()};
    }
    ChunkHasher& hasher = *hasherSlot;
    ChunkCutter cutter(params);
    // The cuts of the block at hand: where the bytes handed on so far end in it.
    ScannedBlock* scanning = nullptr;
    std::size_t scanned = 0;
    // The sink only notes offsets: bytes() records how far the scan has come in the block, and
    // end() stores that as a cut. A chunk begun in an earlier block needs no special care, as
    // ChunkHasher carries it over.
    const ChunkCutter::Sink sink{[&](std::string_view bytes) {
                                     scanned = static_cast<std::size_t>(
                                         bytes.data() + bytes.size() - scanning->data.get());
                                 },
                                 [&] { scanning->ends.push_back(scanned); }};
    std::size_t got = 0;
    // A full read means there may be more. A file of exactly two blocks therefore takes a third
    // read of 0 bytes, whose finish() stores the end 0 in an empty block and so closes the chunk
    // left open. An empty file gives no chunks.
    do {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            return Error{"stopped", ErrorKind::Cancelled};
        }
        ScannedBlock block = hasher.take();
        got = std::fread(block.data.get(), 1, hashReadChunk, file);
        block.size = got;
        scanning = &block;
        scanned = 0;
        cutter.feed({block.data.get(), got}, sink);
        // The last chunk ends with the file, if the stream did not end on a cut.
        if (got < hashReadChunk) {
            cutter.finish(sink);
        }
        index.fileSize += got;
        // Handed over only after the scan, as the helper needs the complete list of ends and the
        // block's buffer belongs to it from here on.
        hasher.submit(std::move(block));
    } while (got == hashReadChunk);
    // A failed read also comes back short and ends the loop just like the end of the file; this
    // check tells them apart before a truncated index can be returned.
    if (std::ferror(file) != 0) {
        return Error{"cannot read " + path, ErrorKind::Disk};
    }
    if (!hasher.finish(index)) {
        return Error{"SHA-256 failed for " + path};
    }
    return index;
}

} // namespace vorn
