#include "core/updater/delta/chunk_index.h"
#include "core/updater/delta/index_store.h"
#include "core/updater/pass/update_pass.h"
#include "tests/support/digest.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/http_server.h"
#include "tests/support/random_bytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::digestOf;
using test::HttpServer;
using test::randomBytes;
using test::readFile;
using test::writeFile;
using Reply = HttpServer::Reply;

// One pack of a release: its path in the game folder and its bytes.
struct Pack {
    std::string path;
    std::string content;
};

// Packs published as `vorn-publish list` does: each with its size and its chunk index with
// sub-chunks, the pack at /<name> and the index at /<name>.vci, both answering ranges.
class SeedPatchTest : public test::GameFolderTest {
protected:
    void publish(const std::vector<Pack>& packs)
    {
        nlohmann::json files = nlohmann::json::array();
        for (const Pack& pack : packs) {
            const std::string route = "/" + fs::path(pack.path).filename().string();
            writeFile("../index-source", pack.content);
            auto index = indexFile("../index-source", {}, nullptr, WholeFileDigest::Compute,
                                   publishedSubChunkParams);
            ASSERT_TRUE(index.ok());
            fs::remove("../index-source");
            const std::string indexBytes = writeChunkIndex(*index);
            server.route(route, ranged(pack.content));
            server.route(route + ".vci", ranged(indexBytes));
            nlohmann::json entry = listEntry(route.substr(1), pack.path, route, pack.content);
            entry["size"] = pack.content.size();
            entry["chunk_index"] = server.url(route + ".vci");
            files.push_back(entry);
        }
        serveList({{"files", files}});
    }

    static Reply ranged(const std::string& body)
    {
        return Reply::ranged(body, "\"" + digestOf(body).substr(0, 16) + "\"");
    }

    Status runPass() { return updateFiles(nullptr, nullptr, nullptr); }

    // What `route` was asked for from its request `seen` on: the bytes of its ranges, and
    // whether a request without a range came (a whole download).
    std::pair<std::uint64_t, bool> askedOf(const std::string& route, std::size_t seen) const
    {
        std::uint64_t bytes = 0;
        bool whole = false;
        const auto requests = server.requests(route);
        for (std::size_t i = seen; i < requests.size(); ++i) {
            const auto range = requests[i].header("Range");
            if (!range) {
                whole = true;
                continue;
            }
            const std::size_t dash = range->find('-');
            bytes +=
                std::stoull(range->substr(dash + 1)) - std::stoull(range->substr(6, dash - 6)) + 1;
        }
        return {bytes, whole};
    }

    // The paths the store names now.
    static std::vector<std::string> keptPaths()
    {
        std::vector<std::string> paths;
        const IndexStore store = IndexStore::read(indexStoreFileName);
        for (const KeptIndex& entry : store.entries()) {
            paths.push_back(entry.path);
        }
        return paths;
    }
};

// A pack under a new name, and two packs merged into one, are made from the files that hold
// their chunks: only the index and a few ranges are asked for, and the file is the release byte
// for byte.
TEST_F(SeedPatchTest, ANewFileIsPatchedFromChunksOtherFilesHold)
{
    const std::string a = randomBytes(std::size_t{3} << 20, 1);
    const std::string b = randomBytes(std::size_t{2} << 20, 2);
    std::string renamed = a;
    renamed.replace(1500000, 2000, randomBytes(2000, 3));
    struct Case {
        std::string name;
        std::vector<Pack> before;
        Pack after;
        std::uint64_t mostFetched;
    };
    // A change costs the sub-chunks around it, taken from the old chunk between the seeds around
    // it; the join of two packs the chunks around it.
    const std::uint64_t subChunk = publishedSubChunkParams.max;
    const std::uint64_t recordsPerChunk =
        std::uint64_t{ChunkParams{}.max} / publishedSubChunkParams.min * 10;
    const std::vector<Case> cases = {
        {"a renamed pack with a small change",
         {{"data/a.pak", a}},
         {"data/yeni.pak", renamed},
         2000 + 2 * subChunk},
        {"two packs merged",
         {{"data/a.pak", a}, {"data/b.pak", b}},
         {"data/ab.pak", a + b},
         2 * std::uint64_t{ChunkParams{}.max}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("data");
        fs::remove(indexStoreFileName);
        // The packs arrive whole, and their indexes' chunks are kept with them.
        publish(c.before);
        ASSERT_TRUE(runPass().ok());
        std::vector<std::string> before;
        for (const Pack& pack : c.before) {
            EXPECT_TRUE(readFile(pack.path) == pack.content);
            before.push_back(pack.path);
        }
        EXPECT_EQ(keptPaths(), before);

        // The new release lists only the new pack; the old ones stay on disk.
        publish({c.after});
        const std::string route = "/" + fs::path(c.after.path).filename().string();
        const Status status = runPass();
        ASSERT_TRUE(status.ok()) << status.error().text;
        EXPECT_TRUE(readFile(c.after.path) == c.after.content);
        const auto [ranges, whole] = askedOf(route, 0);
        EXPECT_FALSE(whole);
        EXPECT_GT(ranges, 0U);
        EXPECT_LE(ranges, c.mostFetched);
        const auto [indexBytes, wholeIndex] = askedOf(route + ".vci", 0);
        EXPECT_FALSE(wholeIndex);
        EXPECT_LE(server.requests(route + ".vci").size(), 3U);
        // Of the index its head, and the sub-chunk records of the few chunks no file holds.
        EXPECT_LE(indexBytes, chunkIndexHeadGuess(c.after.content.size()) + 2 * recordsPerChunk);
        // The old packs are seeds as long as they are there; the new one is kept too.
        before.push_back(c.after.path);
        EXPECT_EQ(keptPaths(), before);
    }
}

// A seed whose file changed since its index was kept gives only the chunks it still holds: the
// rest is fetched, and the file is right. Its entry then goes, as that of a file that is gone.
TEST_F(SeedPatchTest, ASeedThatChangedSinceItsIndexWasKeptIsNotTrusted)
{
    const std::string a = randomBytes(std::size_t{3} << 20, 4);
    const std::string b = randomBytes(std::size_t{2} << 20, 5);
    publish({{"data/a.pak", a}, {"data/b.pak", b}});
    ASSERT_TRUE(runPass().ok());
    ASSERT_EQ(keptPaths(), (std::vector<std::string>{"data/a.pak", "data/b.pak"}));
    // Changed in place, its size kept: its kept index no longer tells its middle.
    std::string changed = a;
    changed.replace(1000000, 300000, randomBytes(300000, 6));
    writeFile("data/a.pak", changed);
    fs::remove("data/b.pak");

    publish({{"data/c.pak", a}});
    const Status status = runPass();
    ASSERT_TRUE(status.ok()) << status.error().text;
    EXPECT_TRUE(readFile("data/c.pak") == a);
    const auto [ranges, whole] = askedOf("/c.pak", 0);
    EXPECT_FALSE(whole);
    EXPECT_GE(ranges, 300000U);
    EXPECT_LE(ranges, 300000U + 2 * std::uint64_t{ChunkParams{}.max});
    EXPECT_EQ(keptPaths(), (std::vector<std::string>{"data/c.pak"}));
}

// The store's index of a pack there, kept for the content the pass finds the pack to have,
// stands in for reading the pack to cut it: the changed pack is patched by it. Should the pack
// not hold the chunks it names, the new file's digest tells, and the pack comes whole and right.
TEST_F(SeedPatchTest, TheKeptIndexOfAPackStandsInForReadingIt)
{
    const std::string a = randomBytes(std::size_t{3} << 20, 10);
    std::string changed = a;
    changed.replace(2000000, 1000, randomBytes(1000, 11));
    enum class Kept { AsItWas, ChunksSwapped };
    for (const Kept kept : {Kept::AsItWas, Kept::ChunksSwapped}) {
        SCOPED_TRACE(kept == Kept::AsItWas ? "as it was" : "two of its chunks swapped");
        fs::remove_all("data");
        fs::remove(indexStoreFileName);
        publish({{"data/a.pak", a}});
        ASSERT_TRUE(runPass().ok());
        if (kept == Kept::ChunksSwapped) {
            // The chunks still add up to the pack's size and digest, but not in their places.
            IndexStore store = IndexStore::read(indexStoreFileName);
            ASSERT_EQ(store.entries().size(), 1U);
            KeptIndex entry = store.entries().front();
            ASSERT_GE(entry.index.chunks.size(), 3U);
            std::swap(entry.index.chunks[0], entry.index.chunks[1]);
            store.keep(entry);
            ASSERT_TRUE(writeIndexStore(indexStoreFileName, store).ok());
        }
        const std::size_t seen = server.requests("/a.pak").size();
        publish({{"data/a.pak", changed}});
        const Status status = runPass();
        ASSERT_TRUE(status.ok()) << status.error().text;
        EXPECT_TRUE(readFile("data/a.pak") == changed);
        const auto [ranges, whole] = askedOf("/a.pak", seen);
        EXPECT_EQ(whole, kept == Kept::ChunksSwapped);
        if (kept == Kept::AsItWas) {
            EXPECT_LE(ranges, 1000U + 2 * std::uint64_t{publishedSubChunkParams.max});
        }
        EXPECT_EQ(keptPaths(), std::vector<std::string>{"data/a.pak"});
    }
}

// A store that is torn, of another version, or not one at all is passed over without a message:
// the pass downloads what it must and writes a store of its own.
TEST_F(SeedPatchTest, ATornOrForeignStoreLeadsToACorrectPass)
{
    const std::string a = randomBytes(std::size_t{2} << 20, 7);
    publish({{"data/a.pak", a}});
    ASSERT_TRUE(runPass().ok());
    const std::string good = readFile(indexStoreFileName);
    ASSERT_FALSE(good.empty());
    std::string otherVersion = good;
    otherVersion[8] = 9;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"torn", good.substr(0, good.size() / 2)},
        {"of another version", otherVersion},
        {"not a store", "VORNKIDX but nothing of it"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        writeFile(indexStoreFileName, bytes);
        fs::remove("data/b.pak");
        const std::size_t seen = server.requests("/b.pak").size();
        publish({{"data/a.pak", a}, {"data/b.pak", a}});
        const Status status = runPass();
        ASSERT_TRUE(status.ok()) << status.error().text;
        EXPECT_TRUE(readFile("data/b.pak") == a);
        EXPECT_TRUE(askedOf("/b.pak", seen).second);
        // The new file's index is kept; a.pak's, current and not fetched again, is not known.
        EXPECT_EQ(keptPaths(), std::vector<std::string>{"data/b.pak"});
    }
}

// The index of a file that came whole only saves later patches bytes: a server that holds it
// back holds the pass up for a few seconds at most, not as long as its transfers may stall (ten
// minutes here: the test would time out), and nothing of it is kept.
TEST_F(SeedPatchTest, AnIndexThatDoesNotComeDoesNotHoldUpThePass)
{
    const std::string a = randomBytes(std::size_t{2} << 20, 9);
    publish({{"data/a.pak", a}});
    Reply held = Reply::text(std::string(std::size_t{1} << 20, 'i'));
    held.stallAfterHalf = std::chrono::minutes(10);
    server.route("/a.pak.vci", held);
    PassOptions options;
    options.transferLimits.stall = std::chrono::minutes(10);
    net::HttpClient client;

    const Status status = vorn::runPass(client, {}, options);

    ASSERT_TRUE(status.ok()) << status.error().text;
    EXPECT_TRUE(readFile("data/a.pak") == a);
    EXPECT_FALSE(server.requests("/a.pak.vci").empty());
    EXPECT_TRUE(keptPaths().empty());
}

} // namespace
} // namespace vorn
