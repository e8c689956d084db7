#include "core/updater/delta/chunk_index.h"
#include "core/updater/delta/index_store.h"
#include "core/updater/delta/seed_lookup.h"
#include "core/updater/hashing/file_digest.h"
#include "tests/support/digest.h"
#include "tests/support/random_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using platform::FileIdentity;
using test::randomBytes;
using test::writeFile;
// Run from "game" inside the test's own temporary folder, so that what lies beside the game
// folder ("../") belongs to this test alone.
class IndexStoreTest : public test::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        fs::create_directory("game");
        fs::current_path("game");
    }
};

// The entry a pass keeps for `content` at `path`: its index of chunks and a stamp of its size.
KeptIndex keptFor(const std::string& path, const std::string& content, std::uint64_t number = 1)
{
    writeFile("../kept-source", content);
    auto index = indexFile("../kept-source");
    EXPECT_TRUE(index.ok());
    fs::remove("../kept-source");
    KeptIndex kept;
    kept.path = path;
    kept.stamp = {3,
                  number,
                  content.size(),
                  1000 + static_cast<std::int64_t>(number),
                  2000,
                  FileIdentity::Kind::Regular};
    kept.index = std::move(index).value();
    return kept;
}

std::vector<std::string> pathsOf(const IndexStore& store)
{
    std::vector<std::string> paths;
    for (const KeptIndex& entry : store.entries()) {
        paths.push_back(entry.path);
    }
    return paths;
}

TEST_F(IndexStoreTest, EntriesComeBackAsKeptAndTheOldestGoFirst)
{
    const std::string a = randomBytes(std::size_t{3} << 20, 1);
    const std::string b = randomBytes(std::size_t{2} << 20, 2);
    IndexStore store;
    store.keep(keptFor("data/a.pak", a, 1));
    store.keep(keptFor("data/b.pak", b, 2));
    store.keep(keptFor("data/ğ ü.pak", a, 3));
    ASSERT_TRUE(writeIndexStore(indexStoreFileName, store).ok());
    EXPECT_FALSE(fs::exists(std::string(indexStoreFileName) + ".new"));
    const IndexStore read = IndexStore::read(indexStoreFileName);
    ASSERT_EQ(pathsOf(read),
              (std::vector<std::string>{"data/a.pak", "data/b.pak", "data/ğ ü.pak"}));
    EXPECT_EQ(read.bytes(), store.bytes());
    const KeptIndex& second = read.entries()[1];
    EXPECT_EQ(second.stamp, store.entries()[1].stamp);
    EXPECT_EQ(second.index.fileSize, b.size());
    EXPECT_EQ(second.index.fileDigest, store.entries()[1].index.fileDigest);
    ASSERT_EQ(second.index.chunks.size(), store.entries()[1].index.chunks.size());
    // 36 bytes a chunk, about 0.06 % of the file.
    EXPECT_LT(store.bytes().size(), (a.size() * 2 + b.size()) / 1000);

    // Kept again, a path becomes the newest; beyond the bounds the oldest go.
    struct Case {
        std::string name;
        std::uint64_t maxBytes;
        std::size_t maxEntries;
        std::vector<std::string> left;
    };
    const std::uint64_t all = IndexStore(read).bytes().size();
    const std::vector<Case> cases = {
        {"no bound reached",
         maxIndexStoreBytes,
         maxIndexStoreEntries,
         {"data/b.pak", "data/ğ ü.pak", "data/a.pak"}},
        {"three entries at most",
         maxIndexStoreBytes,
         3,
         {"data/b.pak", "data/ğ ü.pak", "data/a.pak"}},
        {"two entries at most", maxIndexStoreBytes, 2, {"data/ğ ü.pak", "data/a.pak"}},
        {"the bytes of all",
         all,
         maxIndexStoreEntries,
         {"data/b.pak", "data/ğ ü.pak", "data/a.pak"}},
        {"a byte fewer", all - 1, maxIndexStoreEntries, {"data/ğ ü.pak", "data/a.pak"}},
        {"fewer bytes than the newest takes", 100, maxIndexStoreEntries, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexStore bounded = read;
        bounded.keep(keptFor("data/a.pak", a, 4), c.maxBytes, c.maxEntries);
        EXPECT_EQ(pathsOf(bounded), c.left);
        EXPECT_LE(bounded.bytes().size(), std::max<std::uint64_t>(c.maxBytes, 16 + 32));
    }
}

// However many files are kept, the store stays within its bounds.
TEST_F(IndexStoreTest, TheStoreStaysWithinItsBounds)
{
    const KeptIndex big = keptFor("data/big.pak", randomBytes(std::size_t{16} << 20, 5));
    IndexStore store;
    for (std::size_t i = 0; i < 5000; ++i) {
        KeptIndex each = big;
        each.path = "data/" + std::to_string(i) + ".pak";
        store.keep(std::move(each));
    }
    EXPECT_LE(store.entries().size(), maxIndexStoreEntries);
    EXPECT_LE(store.bytes().size(), maxIndexStoreBytes);
    EXPECT_GT(store.bytes().size(), maxIndexStoreBytes - 64 - 36 * big.index.chunks.size() - 100);
    EXPECT_EQ(store.entries().back().path, "data/4999.pak");
    EXPECT_EQ(IndexStore::parse(store.bytes()).bytes(), store.bytes());
}

TEST_F(IndexStoreTest, ADamagedOrForeignStoreKeepsNothing)
{
    IndexStore store;
    store.keep(keptFor("data/a.pak", randomBytes(std::size_t{2} << 20, 6)));
    const std::string good = store.bytes();
    ASSERT_EQ(IndexStore::parse(good).entries().size(), 1U);
    // With a correct trailer over changed contents, as a store of another program would have.
    const auto resealed = [](std::string bytes) {
        bytes.resize(bytes.size() - 32);
        std::array<unsigned char, 32> digest{};
        EXPECT_TRUE(sha256Of(bytes, digest));
        return bytes + std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
    };
    // Header 16 bytes, then the path's length (2) and "data/a.pak", the stamp (40), the index's
    // length (4) and the index.
    const std::size_t indexAt = 16 + 2 + 10 + 40 + 4;
    std::string otherVersion = good;
    otherVersion[8] = 2;
    std::string wrongSize = good;
    wrongSize[16 + 2 + 10 + 16] ^= 1;
    std::string badIndex = good;
    badIndex[indexAt + 7] = 9;
    std::string twice = good;
    twice[12] = 2;
    twice.insert(twice.size() - 32, good.substr(16, good.size() - 16 - 32));
    std::string noPath = good;
    noPath[16] = 0;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"cut", good.substr(0, good.size() - 1)},
        {"a byte changed",
         [&] {
             std::string bytes = good;
             bytes[indexAt + 100] ^= 0x40;
             return bytes;
         }()},
        {"another magic", resealed("VORNDGST" + good.substr(8))},
        {"another version", resealed(otherVersion)},
        {"a stamp of another size than the index's file", resealed(wrongSize)},
        {"an index of an unknown version", resealed(badIndex)},
        {"one path twice", resealed(twice)},
        {"an empty path", resealed(noPath)},
        {"text", "<html>not a store</html>"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(IndexStore::parse(bytes).empty());
        writeFile(indexStoreFileName, bytes);
        EXPECT_TRUE(IndexStore::read(indexStoreFileName).empty());
    }
    // A folder in its place reads as nothing, and is not written through.
    fs::remove(indexStoreFileName);
    fs::create_directory(indexStoreFileName);
    EXPECT_TRUE(IndexStore::read(indexStoreFileName).empty());
    EXPECT_FALSE(writeIndexStore(indexStoreFileName, store).ok());
    EXPECT_TRUE(fs::is_directory(indexStoreFileName));
}

// A seed is found only where the bytes of its file still have the chunk's digest.
TEST_F(IndexStoreTest, ASeedCountsOnlyWhereItsBytesHaveTheWantedDigest)
{
    const std::string a = randomBytes(std::size_t{2} << 20, 7);
    const std::string b = randomBytes(std::size_t{2} << 20, 8);
    fs::create_directories("data");
    writeFile("data/a.pak", a);
    writeFile("data/b.pak", b);
    IndexStore store;
    store.keep(keptFor("data/a.pak", a));
    store.keep(keptFor("data/b.pak", b));
    const KeptIndex merged = keptFor("data/m.pak", a + b);
    // b changed in its middle since its index was kept.
    std::string changed = b;
    changed.replace(1000000, 100000, randomBytes(100000, 9));
    writeFile("data/b.pak", changed);
    const std::atomic<bool> stop{false};
    const Seeds seeds = findSeeds(merged.index, {}, store, "data/m.pak", stop);
    ASSERT_EQ(seeds.paths, (std::vector<std::string>{"data/a.pak", "data/b.pak"}));
    std::uint64_t offset = 0;
    std::uint64_t missing = 0;
    for (std::size_t i = 0; i < merged.index.chunks.size(); ++i) {
        const std::uint32_t length = merged.index.chunks[i].length;
        if (const auto& seed = seeds.chunks[i]) {
            const std::string& from = seed->file == 0 ? a : changed;
            EXPECT_EQ(from.substr(seed->offset, length), (a + b).substr(offset, length)) << i;
        } else {
            missing += length;
        }
        offset += length;
    }
    // The chunks around the join and the changed stretch of b, nothing more.
    EXPECT_GE(missing, 100000U);
    EXPECT_LE(missing, 100000U + 4 * std::uint64_t{ChunkParams{}.max});
    EXPECT_EQ(seeds.bytes + missing, a.size() + b.size());
    // The target's own entry, a file gone, a link and a path out of the folder are no seeds.
    fs::remove("data/a.pak");
    writeFile("../b.pak", b);
    IndexStore others;
    others.keep(keptFor("data/m.pak", a + b));
    others.keep(keptFor("data/a.pak", a));
    others.keep(keptFor("../b.pak", b));
    std::error_code linkError;
    fs::create_symlink(fs::absolute("../b.pak"), "data/link.pak", linkError);
    if (!linkError) {
        others.keep(keptFor("data/link.pak", b));
    }
    EXPECT_EQ(findSeeds(merged.index, {}, others, "data/m.pak", stop).bytes, 0U);
    fs::remove("../b.pak");
}

} // namespace
} // namespace vorn
