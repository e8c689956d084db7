/*
 * Checks how data is cut into chunks by content, and how the index of those chunks is built from a
 * file, written and read. ChunkCutter passes bytes and chunk ends to a sink; chunksOf gathers them
 * into strings, and the file tests take these as the expected result of indexFile. An index goes
 * through writeChunkIndex and readChunkIndex, or, when it has sub-chunks, through its head first
 * and then the records of each chunk. The reader tests build a small valid index by hand, change
 * one field at its byte offset and look for the matching error text. The last test covers how a
 * file list names an index.
 */
#include "core/updater/delta/chunk_index.h"
#include "core/updater/delta/chunker.h"
#include "core/updater/hashing/file_digest.h"
#include "core/updater/list/file_list.h"
#include "tests/support/digest.h"
#include "tests/support/random_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace vorn {
namespace {

using test::randomBytes;

// The chunks of `data` fed in pieces of `piece` bytes (all at once when 0).
std::vector<std::string> chunksOf(std::string_view data, std::size_t piece = 0,
                                  const ChunkParams& params = {})
{
    // There is an open chunk at the back at all times: bytes are added to it, and the end of a
    // chunk opens the next. After finish the one at the back is empty and is dropped, which also
    // makes empty data give no chunks.
    std::vector<std::string> chunks(1);
    const ChunkCutter::Sink sink{[&](std::string_view bytes) { chunks.back() += bytes; },
                                 [&] { chunks.emplace_back(); }};
    ChunkCutter cutter(params);
    // With empty data the piece stays 0, but the loop below does not run then, so it cannot spin
    // without advancing.
    if (piece == 0) {
        piece = data.size();
    }
    for (std::size_t at = 0; at < data.size(); at += piece) {
        cutter.feed(data.substr(at, piece), sink);
    }
    // Gives out the last chunk, which ends with the data and not at a cut; without it those bytes
    // would stay in the open chunk that is dropped.
    cutter.finish(sink);
    chunks.pop_back();
    return chunks;
}

// Being a set, this keeps one digest for chunks of equal content, so its size is not the number of
// chunks.
std::set<std::string> digestsOf(const std::vector<std::string>& chunks)
{
    std::set<std::string> digests;
    for (const std::string& chunk : chunks) {
        std::array<unsigned char, 32> digest{};
        EXPECT_TRUE(sha256Of(chunk, digest));
        digests.insert(hexDigits(digest));
    }
    return digests;
}

// Bytes of the new chunks: those whose content the old data does not have.
std::size_t newBytes(const std::vector<std::string>& oldChunks,
                     const std::vector<std::string>& newChunks)
{
    const std::set<std::string> known = digestsOf(oldChunks);
    std::size_t bytes = 0;
    for (const std::string& chunk : newChunks) {
        // The set made for the single chunk lives until the end of this condition, so reading its
        // first element is valid. A new chunk that occurs twice is counted twice.
        if (!known.contains(*digestsOf({chunk}).begin())) {
            bytes += chunk.size();
        }
    }
    return bytes;
}

TEST(ChunkCutterTest, CutsDoNotDependOnThePiecesFedAndKeepTheSizes)
{
    const ChunkParams params;
    const std::string data = randomBytes(std::size_t{3} * 1024 * 1024 + 123, 1);
    const std::vector<std::string> whole = chunksOf(data);
    std::string joined;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        SCOPED_TRACE(i);
        joined += whole[i];
        EXPECT_LE(whole[i].size(), params.max);
        // The last chunk ends where the data does and may be shorter than the least size.
        if (i + 1 < whole.size()) {
            EXPECT_GE(whole[i].size(), params.min);
        }
    }
    EXPECT_EQ(joined, data);
    // About the average size: not all cut at the least or the most.
    EXPECT_GT(whole.size(), data.size() / params.max);
    EXPECT_LT(whole.size(), data.size() / params.min);
    // Small pieces spread one chunk over many calls, while the largest piece holds several chunks.
    // The cutter must therefore carry its state from call to call and also cut more than once
    // within one.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096},
                                    std::size_t{params.max}, std::size_t{1024 * 1024 + 1}}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(chunksOf(data, piece), whole);
    }
}

TEST(ChunkCutterTest, ShortAndUniformStreams)
{
    EXPECT_TRUE(chunksOf("").empty());
    // Shorter than the least chunk, yet still given, as the end of the data closes it.
    EXPECT_EQ(chunksOf("abc"), std::vector<std::string>{"abc"});
    // Bytes that never give a cut are cut at the longest chunk.
    const ChunkParams params;
    // Gives two chunks of the longest size and the 5 bytes left over.
    const std::vector<std::string> zeros = chunksOf(std::string(params.max * 2 + 5, '\0'));
    ASSERT_EQ(zeros.size(), 3U);
    EXPECT_EQ(zeros[0].size(), params.max);
    EXPECT_EQ(zeros[2].size(), 5U);
}

TEST(ChunkCutterTest, AnInsertionOrADeletionChangesOnlyTheChunksAroundIt)
{
    const ChunkParams params;
    const std::string old = randomBytes(std::size_t{4} * 1024 * 1024, 2);
    const std::vector<std::string> oldChunks = chunksOf(old);
    struct Case {
        std::string name;
        std::string changed;
    };
    const std::string inserted = randomBytes(1024, 3);
    // An insertion or deletion moves all later bytes by 1024, so cuts at fixed offsets would make
    // nearly every later chunk new. The overwrites keep the offsets but touch two places: two
    // chunks for each gives the bound of four longest chunks used below for all the cases.
    const std::vector<Case> cases = {
        {"1 KiB inserted near the start", old.substr(0, 5000) + inserted + old.substr(5000)},
        {"1 KiB inserted in the middle", old.substr(0, 2000000) + inserted + old.substr(2000000)},
        {"1 KiB deleted", old.substr(0, 1000000) + old.substr(1001024)},
        {"bytes overwritten in two places",
         [&] {
             std::string copy = old;
             copy.replace(300000, 100, std::string(100, 'x'));
             copy.replace(3000000, 100, std::string(100, 'y'));
             return copy;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At most the chunk of each change and the one after it are new.
        EXPECT_LE(newBytes(oldChunks, chunksOf(c.changed)), std::size_t{4} * params.max);
        // The change must also be seen: a count of 0 would mean that altered data passed for the
        // old.
        EXPECT_GT(newBytes(oldChunks, chunksOf(c.changed)), 0U);
    }
    EXPECT_EQ(newBytes(oldChunks, chunksOf(old)), 0U);
}

using ChunkIndexFileTest = test::TempDirTest;

TEST_F(ChunkIndexFileTest, AFileIndexedReadsBackAndMatchesItsChunks)
{
    const std::string data = randomBytes(std::size_t{2} * 1024 * 1024 + 17, 4);
    test::writeFile("pack.bin", data);
    auto index = indexFile("pack.bin");
    ASSERT_TRUE(index.ok()) << index.error().text;
    EXPECT_EQ(index->fileSize, data.size());
    // digestsOf gets the whole data as if it were one chunk, so its only element is the digest of
    // the file.
    EXPECT_EQ(hexDigits(index->fileDigest), *digestsOf({data}).begin());
    const std::vector<std::string> chunks = chunksOf(data);
    ASSERT_EQ(index->chunks.size(), chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(index->chunks[i].length, chunks[i].size());
        EXPECT_EQ(hexDigits(index->chunks[i].digest), *digestsOf({chunks[i]}).begin());
    }

    const std::string bytes = writeChunkIndex(*index);
    // A header of 64 bytes, then 36 for each chunk: 4 for the length and 32 for the digest.
    EXPECT_EQ(bytes.size(), 64 + 36 * chunks.size());
    auto read = readChunkIndex(bytes);
    ASSERT_TRUE(read.ok()) << read.error().text;
    // Writing again what was read compares everything the format stores at once, without comparing
    // field by field.
    EXPECT_EQ(writeChunkIndex(*read), bytes);
    EXPECT_EQ(read->params, ChunkParams{});

    // Without the whole digest the chunks are the same and the digest is left zero.
    auto chunksOnly = indexFile("pack.bin", {}, nullptr, WholeFileDigest::Skip);
    ASSERT_TRUE(chunksOnly.ok()) << chunksOnly.error().text;
    EXPECT_EQ(chunksOnly->fileDigest, (std::array<unsigned char, 32>{}));
    EXPECT_EQ(chunksOnly->fileSize, index->fileSize);
    ASSERT_EQ(chunksOnly->chunks.size(), index->chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunksOnly->chunks[i].digest, index->chunks[i].digest);
    }

    EXPECT_EQ(indexFile("no such file").error().kind, ErrorKind::Disk);
    // Set before the call, so the indexing must end with Cancelled even though the file is there
    // and readable.
    const std::atomic<bool> stop{true};
    EXPECT_EQ(indexFile("pack.bin", {}, &stop).error().kind, ErrorKind::Cancelled);
}

// The file is read in blocks of hashReadChunk and its chunks hashed while the next block is read:
// files that end at, just before and just after a block's end, and an empty one, give the chunks
// of the whole at once, and every chunk's digest.
TEST_F(ChunkIndexFileTest, ChunksDoNotDependOnWhereTheReadsEnd)
{
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, hashReadChunk - 1, hashReadChunk, hashReadChunk + 1,
          3 * hashReadChunk, 3 * hashReadChunk + 12345}) {
        SCOPED_TRACE(size);
        const std::string data = randomBytes(size, 11);
        test::writeFile("pack.bin", data);
        const auto index = indexFile("pack.bin");
        ASSERT_TRUE(index.ok()) << index.error().text;
        EXPECT_EQ(index->fileSize, size);
        EXPECT_EQ(hexDigits(index->fileDigest), test::digestOf(data));
        const std::vector<std::string> chunks = chunksOf(data);
        // Must stop the test on a difference, since the loop uses one position for both vectors.
        // For the empty file both are empty and the loop does nothing.
        ASSERT_EQ(index->chunks.size(), chunks.size());
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(index->chunks[i].length, chunks[i].size());
            EXPECT_EQ(hexDigits(index->chunks[i].digest), test::digestOf(chunks[i]));
        }
    }
}

// An index with sub-chunks: the streamed cut gives every chunk's sub-chunks as subChunksOf cuts
// them, whatever the reads' sizes; the index reads back whole, and from its head alone, with the
// records of each chunk then read from where subChunkSpans puts them.
TEST_F(ChunkIndexFileTest, SubChunksReadBackWholeAndByTheirRecords)
{
    for (const std::size_t size : {hashReadChunk + 777, std::size_t{2} * 1024 * 1024 + 5}) {
        SCOPED_TRACE(size);
        const std::string data = randomBytes(size, 12);
        test::writeFile("pack.bin", data);
        auto index =
            indexFile("pack.bin", {}, nullptr, WholeFileDigest::Compute, publishedSubChunkParams);
        ASSERT_TRUE(index.ok()) << index.error().text;
        ASSERT_EQ(index->subChunks.size(), index->chunks.size());
        // Start of the current chunk in the data. The index stores lengths only, so positions come
        // from adding them up in order.
        std::uint64_t at = 0;
        for (std::size_t i = 0; i < index->chunks.size(); ++i) {
            const std::string_view chunk =
                std::string_view(data).substr(at, index->chunks[i].length);
            EXPECT_EQ(index->subChunks[i], subChunksOf(chunk, publishedSubChunkParams));
            EXPECT_EQ(index->subCounts[i], index->subChunks[i].size());
            at += chunk.size();
        }

        const std::string bytes = writeChunkIndex(*index);
        // Byte 7 holds the version; an index with sub-chunks carries 2.
        EXPECT_EQ(bytes[7], 2);
        auto whole = readChunkIndex(bytes);
        ASSERT_TRUE(whole.ok()) << whole.error().text;
        EXPECT_EQ(writeChunkIndex(*whole), bytes);

        // The first 64 bytes are enough to tell how long the head is. The result can be an error,
        // or hold no size, hence the two checks and the double dereference after them.
        auto headSize = chunkIndexHeadSize(bytes.substr(0, 64));
        ASSERT_TRUE(headSize.ok() && headSize->has_value());
        // The head is the 64 byte header, 12 bytes of sub-chunk sizes and 40 bytes for each chunk:
        // its 36 byte record and a 4 byte count of sub-chunks.
        EXPECT_EQ(**headSize, 76 + 40 * index->chunks.size());
        // The guess needs only the file's size, not the number of chunks. If it were less than the
        // head, reading that many bytes would cut the head short.
        EXPECT_LE(**headSize, chunkIndexHeadGuess(size));
        auto head = readChunkIndexHead(bytes.substr(0, **headSize));
        ASSERT_TRUE(head.ok()) << head.error().text;
        EXPECT_EQ(head->chunks.size(), index->chunks.size());
        // A head alone is no whole index: it announces sub-chunk records that are not there.
        EXPECT_FALSE(readChunkIndex(bytes.substr(0, **headSize)).ok());
        const std::vector<IndexSpan> spans = subChunkSpans(*head);
        ASSERT_EQ(spans.size(), index->chunks.size());
        // The last span ends exactly with the index, so no byte is left after the records.
        EXPECT_EQ(spans.back().first + spans.back().length, bytes.size());
        for (std::size_t i = 0; i < spans.size(); ++i) {
            // The head leaves the lists of sub-chunks empty; readSubChunks fills the one of the
            // chunk it is given.
            EXPECT_TRUE(head->subChunks[i].empty());
            ASSERT_TRUE(readSubChunks(
                *head, i, std::string_view(bytes).substr(spans[i].first, spans[i].length)));
            EXPECT_EQ(head->subChunks[i], index->subChunks[i]);
        }
        // Records of another chunk do not fit this one.
        if (spans.size() > 1 && spans[0].length == spans[1].length) {
            // Tried only when both spans are equally long, so that the length cannot be the reason
            // for the refusal.
            EXPECT_FALSE(readSubChunks(
                *head, 0, std::string_view(bytes).substr(spans[1].first, spans[1].length)));
        }
    }
}

// What the reader refuses of the second level: sub-chunk sizes that cannot be, a chunk with no
// sub-chunks or more than its bytes allow, sub-chunks that do not make their chunk, a length that
// is not exactly the records.
TEST(ChunkIndexTest, ReaderRefusesSubChunksThatCannotBe)
{
    ChunkIndex index;
    index.fileSize = 40000 + 20000;
    index.chunks = {{40000, {}}, {20000, {}}};
    index.subParams = publishedSubChunkParams;
    // Ten sub-chunks of 4000 make the 40000 of the first chunk, five make the 20000 of the second.
    // subCounts is not set, and the index written still reads back, so whoever builds an index by
    // hand need not fill it.
    index.subChunks = {std::vector<SubChunkRecord>(10, {4000, {}}),
                       std::vector<SubChunkRecord>(5, {4000, {}})};
    const std::string good = writeChunkIndex(index);
    ASSERT_TRUE(readChunkIndex(good).ok());
    // Writes the lowest byte first, as the format does: 65536 in 4 bytes becomes 0, 0, 1, 0. The
    // bytes come by value, so the good index stays as it is for the next case.
    auto setInteger = [](std::string bytes, std::size_t at, std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
        }
        return bytes;
    };
    // The sub-chunk sizes take bytes 64 to 75, the longest last. The first chunk's record starts
    // at 76 and its count follows 36 bytes later, at 112. After two chunks of 40 bytes the
    // sub-chunk records start at 156.
    constexpr std::size_t subMaxAt = 72, firstCountAt = 76 + 36, recordsAt = 76 + 80;
    struct Case {
        std::string name;
        std::string bytes;
        std::string error;
    };
    // A record keeps its length in 2 bytes, so 65536 could not be stored. 32768 could, and is
    // refused only for being above the least chunk. With 3999 the first chunk's parts make 39999
    // and not 40000. The 15 in the last error is 10 + 5, the records of both chunks.
    const std::vector<Case> cases = {
        {"sub-chunks longer than 65535 bytes", setInteger(good, subMaxAt, 65536, 4),
         "sub-chunk sizes"},
        {"sub-chunks longer than the least chunk", setInteger(good, subMaxAt, 32768, 4),
         "sub-chunk sizes"},
        {"no sub-chunks", setInteger(good, firstCountAt, 0, 4), "has 0 sub-chunks"},
        {"more sub-chunks than bytes", setInteger(good, firstCountAt, 200, 4), "has 200"},
        {"sub-chunks that do not make the chunk", setInteger(good, recordsAt, 3999, 2),
         "sub-chunks of chunk 0"},
        {"a sub-chunk past the longest", setInteger(good, recordsAt, 4097, 2),
         "sub-chunks of chunk 0"},
        {"a record cut", good.substr(0, good.size() - 1), "not "},
        {"a byte after it", good + "x", "for 15 sub-chunks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = readChunkIndex(c.bytes);
        ASSERT_FALSE(read.ok());
        // Any refusal is not enough: the text must name the expected reason, or a case could pass
        // because some other check caught it.
        EXPECT_NE(read.error().text.find(c.error), std::string::npos) << read.error().text;
    }
}

TEST(ChunkIndexTest, ReaderRefusesWhatTheWriterCannotGive)
{
    ChunkIndex index;
    index.fileSize = 40000 + 20000 + 5;
    // The last chunk has 5 bytes, which is allowed only because it is the last; the case below
    // with 100 bytes in the second place is refused.
    index.chunks = {{40000, {}}, {20000, {}}, {5, {}}};
    const std::string good = writeChunkIndex(index);
    ASSERT_TRUE(readChunkIndex(good).ok());

    auto setInteger = [](std::string bytes, std::size_t at, std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
        }
        return bytes;
    };
    // The magic and version take 8 bytes and the file's digest 32, so the size is at 40 with 8
    // bytes. Four integers of 4 bytes follow up to 64, where the chunk records begin, 36 bytes
    // apart.
    constexpr std::size_t sizeAt = 40, minAt = 48, avgAt = 52, maxAt = 56, countAt = 60;
    constexpr std::size_t firstLengthAt = 64, secondLengthAt = 100;
    struct Case {
        std::string name;
        std::string bytes;
        std::string error;
    };
    // The order of the reader's checks shows in the errors. A changed chunk length also breaks the
    // sum, yet the chunk must be named, so lengths are checked before the total. The overlong
    // input has no right magic either, but must be refused for its length, so the bound comes
    // first. For the count of 0xffffffff, the size of the records passes 32 bits and must be
    // worked out in a wider type.
    const std::vector<Case> cases = {
        {"empty", "", "not a chunk index"},
        {"another magic", "XORNCIX" + good.substr(7), "not a chunk index"},
        {"a later version", setInteger(good, 7, 3, 1), "chunk index of an unknown version 3"},
        {"the header cut", good.substr(0, 63), "not a chunk index"},
        {"a record cut", good.substr(0, good.size() - 1), "for 3 chunks"},
        {"a byte after it", good + "x", "for 3 chunks"},
        {"more chunks than bytes", setInteger(good, countAt, 0xffffffff, 4), "for 4294967295"},
        {"an average that is no power of two", setInteger(good, avgAt, 60000, 4),
         "chunk sizes that cannot be"},
        {"a least size below 64", setInteger(good, minAt, 63, 4), "chunk sizes that cannot be"},
        {"a longest size past 16 MiB", setInteger(good, maxAt, 16 * 1024 * 1024 + 1, 4),
         "chunk sizes that cannot be"},
        {"an empty chunk", setInteger(good, firstLengthAt, 0, 4), "chunk 0 of the index"},
        {"a chunk past the longest", setInteger(good, firstLengthAt, 256 * 1024 + 1, 4),
         "chunk 0 of the index"},
        {"a chunk but the last below the least", setInteger(good, secondLengthAt, 100, 4),
         "chunk 1 of the index"},
        {"chunks that do not make the file's size", setInteger(good, sizeAt, 60004, 8),
         "make 60005 bytes, not 60004"},
        {"longer than the bound", std::string(maxChunkIndexSize + 1, 'V'), "chunk index longer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must stop here on success, as the next check asks for the error of a failed read.
        auto read = readChunkIndex(c.bytes);
        ASSERT_FALSE(read.ok());
        EXPECT_NE(read.error().text.find(c.error), std::string::npos) << read.error().text;
    }
}

TEST(ChunkIndexTest, ListEntriesNameTheirIndexAsAHint)
{
    auto list = parseFileList(R"({"files": [
        {"path": "a.pak", "url": "http://h/a.pak", "sha256": "x", "chunk_index": "http://h/i"},
        {"path": "b.pak", "url": "http://h/b.pak", "sha256": "y", "Chunk_Index": 5},
        {"path": "c.pak", "url": "http://h/c.pak", "sha256": "z"}]})");
    ASSERT_TRUE(list.ok()) << list.error().text;
    ASSERT_EQ(list->Files.size(), 3U);
    EXPECT_EQ(list->Files[0].ChunkIndex, "http://h/i");
    // Another type than a text leaves the entry without an index; the list is read all the same.
    EXPECT_EQ(list->Files[1].ChunkIndex, "");
    // An entry without the key gives the same empty text as one with a wrong type, so users of the
    // list need only test for empty.
    EXPECT_EQ(list->Files[2].ChunkIndex, "");
    // The name is built from the given text alone, so the same text leads to the same path.
    EXPECT_EQ(chunkIndexPath("ab12"), "vorn-chunks/ab12.vci");
}

} // namespace
} // namespace vorn
