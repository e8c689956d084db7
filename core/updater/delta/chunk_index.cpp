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

constexpr std::string_view magic{"VORNCIX\x01", 8};
constexpr std::size_t headerSize = 8 + 32 + 8 + 4 * 3 + 4;
constexpr std::size_t recordSize = 4 + 32;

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

private:
    std::string_view bytes;
    std::size_t at = 0;
};

} // namespace

std::string chunkIndexPath(std::string_view fileDigestHex)
{
    return std::string(chunkIndexFolder) + "/" + std::string(fileDigestHex) + ".vci";
}

std::string writeChunkIndex(const ChunkIndex& index)
{
    std::string out;
    out.reserve(headerSize + recordSize * index.chunks.size());
    out += magic;
    out.append(reinterpret_cast<const char*>(index.fileDigest.data()), index.fileDigest.size());
    putInteger(out, index.fileSize, 8);
    putInteger(out, index.params.min, 4);
    putInteger(out, index.params.avg, 4);
    putInteger(out, index.params.max, 4);
    putInteger(out, index.chunks.size(), 4);
    for (const ChunkRecord& chunk : index.chunks) {
        putInteger(out, chunk.length, 4);
        out.append(reinterpret_cast<const char*>(chunk.digest.data()), chunk.digest.size());
    }
    return out;
}

Result<ChunkIndex> readChunkIndex(std::string_view bytes)
{
    if (bytes.size() > maxChunkIndexSize) {
        return Error{"chunk index longer than " + std::to_string(maxChunkIndexSize) + " bytes"};
    }
    if (bytes.size() < headerSize || bytes.substr(0, magic.size() - 1) != magic.substr(0, 7)) {
        return Error{"not a chunk index"};
    }
    if (bytes[7] != magic[7]) {
        return Error{"chunk index of an unknown version " +
                     std::to_string(static_cast<unsigned char>(bytes[7]))};
    }
    Reader reader(bytes.substr(magic.size()));
    ChunkIndex index;
    reader.digest(index.fileDigest);
    index.fileSize = reader.integer(8);
    index.params.min = static_cast<std::uint32_t>(reader.integer(4));
    index.params.avg = static_cast<std::uint32_t>(reader.integer(4));
    index.params.max = static_cast<std::uint32_t>(reader.integer(4));
    const std::uint64_t count = reader.integer(4);
    if (!validChunkParams(index.params)) {
        return Error{"chunk index with chunk sizes that cannot be"};
    }
    if (bytes.size() != headerSize + count * recordSize) {
        return Error{"chunk index of " + std::to_string(bytes.size()) + " bytes for " +
                     std::to_string(count) + " chunks"};
    }
    index.chunks.resize(count);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        ChunkRecord& chunk = index.chunks[i];
        chunk.length = static_cast<std::uint32_t>(reader.integer(4));
        reader.digest(chunk.digest);
        const bool last = i + 1 == count;
        if (chunk.length == 0 || chunk.length > index.params.max ||
            (!last && chunk.length < index.params.min)) {
            return Error{"chunk " + std::to_string(i) + " of the index has a length (" +
                         std::to_string(chunk.length) + ") the chunker cannot give"};
        }
        sum += chunk.length;
    }
    if (sum != index.fileSize) {
        return Error{"the chunks of the index make " + std::to_string(sum) + " bytes, not " +
                     std::to_string(index.fileSize)};
    }
    return index;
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
    explicit ChunkHasher(WholeFileDigest wholeDigest)
        : hashWhole(wholeDigest == WholeFileDigest::Compute)
        , pipeline(makeBlocks(), [this](const ScannedBlock& block) { hash(block); })
    {
    }

    // A block to fill, once one is free.
    ScannedBlock take()
    {
        ScannedBlock block = pipeline.take();
        block.size = 0;
        block.ends.clear();
        return block;
    }

    void submit(ScannedBlock block) { pipeline.submit(std::move(block)); }

    // Waits until every block submitted is hashed; false when a digest failed.
    bool finish(std::vector<ChunkRecord>& chunksOut, std::array<unsigned char, 32>& wholeOut)
    {
        pipeline.finish();
        chunksOut = std::move(chunks);
        return ok && (!hashWhole || whole.finish(wholeOut));
    }

private:
    static constexpr int blocksInFlight = 4;

    static std::vector<ScannedBlock> makeBlocks()
    {
        std::vector<ScannedBlock> blocks(blocksInFlight);
        for (ScannedBlock& block : blocks) {
            block.data = std::make_unique_for_overwrite<char[]>(hashReadChunk);
        }
        return blocks;
    }

    void hash(const ScannedBlock& block)
    {
        if (hashWhole) {
            whole.update({block.data.get(), block.size});
        }
        std::size_t at = 0;
        for (const std::size_t end : block.ends) {
            chunk->update({block.data.get() + at, end - at});
            current.length += static_cast<std::uint32_t>(end - at);
            ok = chunk->finish(current.digest) && ok;
            chunks.push_back(current);
            current = {};
            chunk = std::make_unique<Sha256>();
            at = end;
        }
        chunk->update({block.data.get() + at, block.size - at});
        current.length += static_cast<std::uint32_t>(block.size - at);
    }

    const bool hashWhole;
    // The helper's until it is joined.
    Sha256 whole;
    std::unique_ptr<Sha256> chunk = std::make_unique<Sha256>();
    ChunkRecord current;
    std::vector<ChunkRecord> chunks;
    bool ok = true;
    // Declared last: its helper starts once the rest is there, and is ended first.
    BlockPipeline<ScannedBlock> pipeline;
};

} // namespace

Result<ChunkIndex> indexFile(const std::string& path, const ChunkParams& params,
                             const std::atomic<bool>* stop, WholeFileDigest wholeDigest)
{
    std::FILE* file = openFile(path, "rb");
    if (file == nullptr) {
        return Error{"cannot open " + path, ErrorKind::Disk};
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
    std::setvbuf(file, nullptr, _IONBF, 0);

    ChunkIndex index;
    index.params = params;
    std::optional<ChunkHasher> hasherSlot;
    try {
        hasherSlot.emplace(wholeDigest);
    } catch (const std::system_error& e) {
        return Error{std::string("cannot start a thread: ") + e.what()};
    }
    ChunkHasher& hasher = *hasherSlot;
    ChunkCutter cutter(params);
    // The cuts of the block at hand: where the bytes handed on so far end in it.
    ScannedBlock* scanning = nullptr;
    std::size_t scanned = 0;
    const ChunkCutter::Sink sink{[&](std::string_view bytes) {
                                     scanned = static_cast<std::size_t>(
                                         bytes.data() + bytes.size() - scanning->data.get());
                                 },
                                 [&] { scanning->ends.push_back(scanned); }};
    std::size_t got = 0;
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
        hasher.submit(std::move(block));
    } while (got == hashReadChunk);
    if (std::ferror(file) != 0) {
        return Error{"cannot read " + path, ErrorKind::Disk};
    }
    if (!hasher.finish(index.chunks, index.fileDigest)) {
        return Error{"SHA-256 failed for " + path};
    }
    return index;
}

} // namespace vorn
