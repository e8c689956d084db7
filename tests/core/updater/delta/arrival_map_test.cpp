/*
 * Checks a map of which blocks of a file have arrived: marking written ranges, merging them,
 * storing the map and reading it back. Ranges go in through markArrived and come out of arrived()
 * as merged runs of whole blocks. bytes() gives the stored form, which read() takes back only with
 * the same file size and digest. dirtyFrom() and clean() go together: the first tells where the
 * stored form has changed, the second forgets that change.
 */
#include "core/updater/delta/arrival_map.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn {
namespace {

// No file is hashed here; the map and its reader need only be given the same 32 bytes.
const std::array<unsigned char, 32> digest{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                           12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                           23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Only whole blocks count; the last block is whole where the file ends.
TEST(ArrivalMapTest, OnlyBlocksWhollyWrittenAreMarked)
{
    constexpr std::uint64_t block = 4096;
    constexpr std::uint64_t size = 10 * block + 100; // eleven blocks, the last of 100 bytes
    struct Case {
        std::string name;
        std::vector<ByteRange> written;
        std::vector<ByteRange> arrived;
    };
    // Each range is a start and a length, not an end. Across a block's start: 4095 + 8193 ends at
    // 12288, so blocks 1 and 2 are covered and block 0 is not. For the pieces, only the third
    // covers whole blocks: it runs from 5096 to 21480, which holds blocks 2 to 4.
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"less than a block", {{0, block - 1}}, {}},
        {"a block and a bit, from its start", {{0, block + 7}}, {{0, block}}},
        {"across a block's start", {{block - 1, 2 * block + 1}}, {{block, 2 * block}}},
        {"the short last block", {{10 * block, 100}}, {{10 * block, 100}}},
        {"past the end", {{9 * block, 5 * block}}, {{9 * block, block + 100}}},
        // Each call stands alone: its caller starts it where a block began.
        {"pieces that do not cover a block alone",
         {{0, 1000}, {1000, block}, {block + 1000, 4 * block}},
         {{2 * block, 3 * block}}},
        {"neighbours merged", {{0, block}, {block, 3 * block}}, {{0, 4 * block}}},
        {"apart", {{0, block}, {3 * block, block}}, {{0, block}, {3 * block, block}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrivalMap map(size, digest);
        ASSERT_EQ(map.blockSize(), block);
        for (const ByteRange& range : c.written) {
            map.markArrived(range.first, range.length);
        }
        EXPECT_EQ(map.arrived(), c.arrived);
        // What is stored reads back the same, for the same file only.
        const auto read = ArrivalMap::read(map.bytes(), size, digest);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->arrived(), c.arrived);
        EXPECT_EQ(map.bytes().size(), ArrivalMap::storedSize(size));
    }
}

// The stored form changes only from the first changed bit on, which is all a store writes again.
TEST(ArrivalMapTest, AStoreWritesFromTheFirstChange)
{
    ArrivalMap map(std::uint64_t{64} * 4096, digest);
    EXPECT_FALSE(map.dirtyFrom());
    map.markArrived(std::uint64_t{20} * 4096, 4096);
    // A copy, since the map is marked again before the two stored forms are compared.
    const std::string before = map.bytes();
    ASSERT_TRUE(map.dirtyFrom());
    // From here dirtyFrom() tells only of later changes, so marking block 20 again must leave it
    // empty.
    map.clean();
    map.markArrived(std::uint64_t{20} * 4096, 4096); // already marked
    EXPECT_FALSE(map.dirtyFrom());
    map.markArrived(std::uint64_t{40} * 4096, 4096);
    const auto from = map.dirtyFrom();
    ASSERT_TRUE(from);
    const std::string after = map.bytes();
    // The offset counts bytes of the stored form. Equal bytes before it show that no change lies
    // earlier, and the difference after it that the new mark is covered.
    EXPECT_EQ(after.substr(0, *from), before.substr(0, *from));
    EXPECT_NE(after.substr(*from), before.substr(*from));
}

TEST(ArrivalMapTest, BlocksGrowWithTheFileSoTheMapStaysSmall)
{
    EXPECT_EQ(arrivalBlockSize(0), 4096U);
    EXPECT_EQ(arrivalBlockSize(std::uint64_t{4} << 30), 4096U);
    EXPECT_EQ(arrivalBlockSize((std::uint64_t{4} << 30) + 1), 8192U);
    // 128 KiB hold 2^20 bits, one for each block, so 64 GiB fit only with blocks of 64 KiB or
    // more.
    EXPECT_LE(ArrivalMap::storedSize(std::uint64_t{64} << 30), 128U * 1024 + 56);
    // An empty file has no blocks, which leaves the 56 bytes that stand before the bits.
    EXPECT_EQ(ArrivalMap::storedSize(0), 56U);
}

// Anything but a map of this very file is no map.
TEST(ArrivalMapTest, OnlyTheMapOfTheSameFileReads)
{
    constexpr std::uint64_t size = 5 * 4096 + 1; // six blocks: two bits past them in the byte
    ArrivalMap map(size, digest);
    map.markArrived(0, 4096);
    const std::string good = map.bytes();
    ASSERT_TRUE(ArrivalMap::read(good, size, digest));
    auto otherDigest = digest;
    // One bit of the last byte differs, so comparing only the start of the digest would not be
    // enough.
    otherDigest[31] ^= 1;
    const auto changed = [&](std::size_t at, char value) {
        std::string bytes = good;
        bytes[at] = value;
        return bytes;
    };
    struct Case {
        std::string name;
        std::string bytes;
        std::uint64_t size;
        std::array<unsigned char, 32> digest;
    };
    // The larger size has seven blocks, whose bits still fit one byte, so the stored length alone
    // cannot tell it apart. The bits start at byte 56: 0x41 keeps block 0 marked and sets bit 6,
    // while six blocks use bits 0 to 5.
    const std::vector<Case> cases = {
        {"another file's digest", good, size, otherDigest},
        {"another size", good, size + 4096, digest},
        {"empty", "", size, digest},
        {"cut", good.substr(0, good.size() - 1), size, digest},
        {"longer", good + '\0', size, digest},
        {"another magic", changed(0, 'X'), size, digest},
        {"another version", changed(8, 2), size, digest},
        {"another block size", changed(13, 0x20), size, digest},
        {"a bit past the last block", changed(56, static_cast<char>(0x41)), size, digest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ArrivalMap::read(c.bytes, c.size, c.digest));
    }
}

} // namespace
} // namespace vorn
