#include "core/common/file_io.h"
#include "core/launcher/config.h"
#include "core/platform/process.h"
#include "core/updater/delta/arrival_map.h"
#include "core/updater/delta/chunk_index.h"
#include "core/updater/delta/delta_plan.h"
#include "core/updater/list/list_signature.h"
#include "core/updater/pass/update_pass.h"
#include "core/updater/staging/staging.h"
#include "tests/support/change_patterns.h"
#include "tests/support/digest.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/http_server.h"
#include "tests/support/random_bytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <thread>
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

Reply withRanges(const std::string& body)
{
    return Reply::ranged(body, "\"" + digestOf(body).substr(0, 16) + "\"");
}

// The index the publisher writes for `content`.
std::string indexOf(const std::string& content)
{
    writeFile("../index-source", content);
    auto index = indexFile("../index-source");
    EXPECT_TRUE(index.ok());
    fs::remove("../index-source");
    return index.ok() ? writeChunkIndex(*index) : std::string();
}

// The index with sub-chunks the publisher writes for `content`.
std::string subChunkIndexOf(const std::string& content)
{
    writeFile("../index-source", content);
    auto index = indexFile("../index-source", {}, nullptr, WholeFileDigest::Compute,
                           publishedSubChunkParams);
    EXPECT_TRUE(index.ok());
    fs::remove("../index-source");
    return index.ok() ? writeChunkIndex(*index) : std::string();
}

// The first and last byte of "Range: bytes=<first>-<last>".
std::pair<std::uint64_t, std::uint64_t> rangeOf(const std::string& header)
{
    const std::size_t dash = header.find('-');
    return {std::stoull(header.substr(6, dash - 6)), std::stoull(header.substr(dash + 1))};
}

class PatchTest : public test::GameFolderTest {
protected:
    // Lists "data/big.pak" with the digest of `content`, served at /big, and its index at /index.
    void publish(const std::string& content, const Reply& file, const Reply& index)
    {
        server.route("/big", file);
        server.route("/index", index);
        nlohmann::json entry = listEntry("big", target, "/big", content);
        entry["chunk_index"] = server.url("/index");
        serveList({{"files", {entry}}});
    }

    Status runPass()
    {
        details.clear();
        return updateFiles(nullptr, nullptr,
                           [this](const TransferProgress& value) { details.push_back(value); });
    }

    // The lengths of the ranges asked for with "Range: bytes=<a>-<b>" at /big since its first
    // `seen` requests, and whether a request without a Range came (a whole download).
    std::vector<std::uint64_t> rangesAsked(std::size_t seen, bool& wholeAsked) const
    {
        std::vector<std::uint64_t> lengths;
        wholeAsked = false;
        const auto requests = server.requests("/big");
        for (std::size_t i = seen; i < requests.size(); ++i) {
            const auto range = requests[i].header("Range");
            if (!range) {
                wholeAsked = true;
                continue;
            }
            const std::size_t dash = range->find('-');
            lengths.push_back(std::stoull(range->substr(dash + 1)) -
                              std::stoull(range->substr(6, dash - 6)) + 1);
        }
        return lengths;
    }

    std::uint64_t rangedBytes(std::size_t seen, bool& wholeAsked) const
    {
        const auto lengths = rangesAsked(seen, wholeAsked);
        return std::accumulate(lengths.begin(), lengths.end(), std::uint64_t{0});
    }

    const std::string target = "data/big.pak";
    std::vector<TransferProgress> details;
};

TEST_F(PatchTest, APatchedFileIsTheNewReleaseByteForByte)
{
    const std::string old = randomBytes(std::size_t{4} * 1024 * 1024, 1);
    struct Case {
        std::string name;
        std::string local;
        std::string release;
        std::uint64_t mostFetched;
    };
    const ChunkParams params;
    const std::vector<Case> cases = {
        {"1 KiB inserted near the start and a change in the middle", old,
         [&] {
             std::string release = old.substr(0, 3000) + randomBytes(1024, 2) + old.substr(3000);
             release.replace(2000000, 5000, randomBytes(5000, 3));
             return release;
         }(),
         std::uint64_t{4} * params.max},
        {"1 KiB deleted", old, old.substr(0, 1500000) + old.substr(1501024),
         std::uint64_t{2} * params.max},
        {"a shorter local file", old.substr(0, 3000000), old, old.size() - 3000000 + params.max},
        {"a longer local file", old + randomBytes(300000, 4), old, params.max},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(target, c.local);
        publish(c.release, withRanges(c.release), Reply::text(indexOf(c.release)));
        std::size_t seen = server.requests("/big").size();

        ASSERT_TRUE(runPass().ok());
        EXPECT_TRUE(readFile(target) == c.release);
        bool wholeAsked = false;
        const std::uint64_t fetched = rangedBytes(seen, wholeAsked);
        EXPECT_FALSE(wholeAsked);
        EXPECT_GT(fetched, 0U);
        EXPECT_LE(fetched, c.mostFetched);
        // The detail line counts the patch's bytes.
        ASSERT_FALSE(details.empty());
        EXPECT_TRUE(details.back().patch);
        EXPECT_EQ(details.back().done, fetched);
        EXPECT_EQ(details.back().total, fetched);
        // A second pass finds it current.
        seen = server.requests("/big").size();
        ASSERT_TRUE(runPass().ok());
        EXPECT_EQ(server.requests("/big").size(), seen);
    }
}

// Every kind of change a release makes, patched from an index of either version: the file is the
// release byte for byte. With sub-chunks the changes cost little more than their own bytes, the
// index's sub-chunk records are asked for only for the chunks the local file lacks, and a pack
// changed completely is downloaded whole.
TEST_F(PatchTest, EveryKindOfChangeIsPatchedFromEitherIndexVersion)
{
    const std::string old = randomBytes(std::size_t{4} * 1024 * 1024, 21);
    writeFile("../old", old);
    auto local = indexFile("../old");
    ASSERT_TRUE(local.ok());
    std::set<std::array<unsigned char, 32>> localChunks;
    for (const ChunkRecord& chunk : local->chunks) {
        localChunks.insert(chunk.digest);
    }
    // The most a change may cost with sub-chunks, beyond its own bytes: for each edit (each edge
    // of a moved block), the two longest sub-chunks around it.
    const std::uint64_t perEdit = 2 * std::uint64_t{publishedSubChunkParams.max};
    const std::vector<std::uint64_t> mostFetched = {64 * (4096 + perEdit),
                                                    16 * (32768 + perEdit),
                                                    16 * (old.size() / 100 / 16 + perEdit),
                                                    1024 + perEdit,
                                                    perEdit,
                                                    (old.size() / 100 / 512) * (512 + perEdit),
                                                    32 * perEdit,
                                                    0};
    const auto patterns = test::changePatterns(old.size());
    ASSERT_EQ(patterns.size(), mostFetched.size());
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        const std::string release = patterns[p].make(old, 100 + static_cast<std::uint32_t>(p));
        const bool whole = patterns[p].name == "changed completely";
        for (const bool subChunks : {false, true}) {
            SCOPED_TRACE(patterns[p].name + (subChunks ? ", sub-chunks" : ", chunks only"));
            writeFile(target, old);
            const std::string index = subChunks ? subChunkIndexOf(release) : indexOf(release);
            publish(release, withRanges(release), withRanges(index));
            // Sized, as the publisher lists it: the launcher then asks for the index's head
            // alone.
            nlohmann::json entry = listEntry("big", target, "/big", release);
            entry["chunk_index"] = server.url("/index");
            entry["size"] = release.size();
            serveList({{"files", {entry}}});
            const std::size_t seen = server.requests("/big").size();
            const std::size_t indexSeen = server.requests("/index").size();

            const Status status = runPass();
            ASSERT_TRUE(status.ok()) << status.error().text;
            EXPECT_TRUE(readFile(target) == release);
            bool wholeAsked = false;
            const std::uint64_t fetched = rangedBytes(seen, wholeAsked);
            EXPECT_EQ(wholeAsked, whole);
            if (whole || !subChunks) {
                continue;
            }
            EXPECT_LE(fetched, mostFetched[p]);

            // The index: its head first, then only the records of the chunks the local file
            // lacks, those of neighbours in one request where the gap costs less than another.
            auto wanted = readChunkIndex(index);
            ASSERT_TRUE(wanted.ok());
            const std::vector<IndexSpan> spans = subChunkSpans(*wanted);
            std::vector<bool> lacking(spans.size());
            for (std::size_t i = 0; i < spans.size(); ++i) {
                lacking[i] = !localChunks.contains(wanted->chunks[i].digest);
            }
            const auto asked = server.requests("/index");
            ASSERT_GT(asked.size(), indexSeen);
            const auto head = rangeOf(asked[indexSeen].header("Range").value_or("bytes=x-0"));
            EXPECT_EQ(head.first, 0U);
            std::vector<bool> covered(spans.size());
            for (std::size_t r = indexSeen + 1; r < asked.size(); ++r) {
                const auto range = rangeOf(asked[r].header("Range").value_or("bytes=0-0"));
                bool startsAtLacking = false;
                bool endsAtLacking = false;
                for (std::size_t i = 0; i < spans.size(); ++i) {
                    const std::uint64_t first = spans[i].first;
                    const std::uint64_t last = first + spans[i].length - 1;
                    if (last < range.first || first > range.second) {
                        continue;
                    }
                    EXPECT_TRUE(first >= range.first && last <= range.second);
                    EXPECT_TRUE(lacking[i] || spans[i].length < rangeRequestCost) << i;
                    covered[i] = true;
                    startsAtLacking = startsAtLacking || (lacking[i] && first == range.first);
                    endsAtLacking = endsAtLacking || (lacking[i] && last == range.second);
                }
                EXPECT_TRUE(startsAtLacking && endsAtLacking);
            }
            for (std::size_t i = 0; i < spans.size(); ++i) {
                const bool inHead = spans[i].first + spans[i].length <= head.second + 1;
                EXPECT_TRUE(!lacking[i] || inHead || covered[i]) << i;
            }
        }
    }
    fs::remove("../old");
}

// An index with sub-chunks from a server that answers its ranges with the whole index, or whose
// sub-chunk records are broken: the file is patched all the same, with the sub-chunks the records
// give, and without them at the chunks' grain.
TEST_F(PatchTest, AnIndexWithSubChunksIsUsedWhateverItsServerAnswers)
{
    const std::string old = randomBytes(std::size_t{2} * 1024 * 1024, 31);
    const std::string release = test::overwriteEvenly(old, 8, 1000, 32);
    const std::string index = subChunkIndexOf(release);
    auto read = readChunkIndex(index);
    ASSERT_TRUE(read.ok());
    // Records past what the launcher asks for first that do not fit their chunks (a sub-chunk of
    // one byte each): those chunks are fetched whole.
    std::string unfit = index;
    const std::size_t records = 76 + 40 * read->chunks.size();
    const std::uint64_t asked = chunkIndexHeadGuess(release.size());
    for (std::size_t at = records; at < unfit.size(); at += 10) {
        if (at >= asked) {
            unfit[at] = 1;
            unfit[at + 1] = 0;
        }
    }
    struct Case {
        std::string name;
        Reply index;
        std::uint64_t mostFetched;
    };
    const std::vector<Case> cases = {
        {"the whole index for every range", Reply::text(index),
         std::uint64_t{8} * (1000 + 2 * 4096)},
        {"sub-chunk records that do not fit", withRanges(unfit),
         16 * std::uint64_t{ChunkParams{}.max}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(target, old);
        publish(release, withRanges(release), c.index);
        nlohmann::json entry = listEntry("big", target, "/big", release);
        entry["chunk_index"] = server.url("/index");
        entry["size"] = release.size();
        serveList({{"files", {entry}}});
        const std::size_t seen = server.requests("/big").size();
        ASSERT_TRUE(runPass().ok());
        EXPECT_TRUE(readFile(target) == release);
        bool wholeAsked = false;
        EXPECT_LE(rangedBytes(seen, wholeAsked), c.mostFetched);
        EXPECT_FALSE(wholeAsked);
    }
}

// The launcher cuts its file as the publisher cuts while the index is on its way; an index cut
// with other sizes has the file cut again with those: the patch still asks only for the chunks
// around the changes, with sub-chunks or without.
TEST_F(PatchTest, AnIndexCutWithOtherSizesIsPatchedAtItsOwnGrain)
{
    const std::string old = randomBytes(std::size_t{3} * 1024 * 1024, 41);
    const std::string release = test::overwriteEvenly(old, 3, 2000, 42);
    const ChunkParams params{4096, 16384, 65536};
    ASSERT_NE(params, ChunkParams{});
    writeFile("../index-source", release);
    for (const bool subChunks : {false, true}) {
        SCOPED_TRACE(subChunks ? "sub-chunks" : "chunks only");
        auto index = indexFile("../index-source", params, nullptr, WholeFileDigest::Compute,
                               subChunks ? std::optional(publishedSubChunkParams) : std::nullopt);
        ASSERT_TRUE(index.ok());
        writeFile(target, old);
        publish(release, withRanges(release), withRanges(writeChunkIndex(*index)));
        nlohmann::json entry = listEntry("big", target, "/big", release);
        entry["chunk_index"] = server.url("/index");
        entry["size"] = release.size();
        serveList({{"files", {entry}}});
        const std::size_t seen = server.requests("/big").size();

        const Status status = runPass();

        ASSERT_TRUE(status.ok()) << status.error().text;
        EXPECT_TRUE(readFile(target) == release);
        bool wholeAsked = false;
        const std::uint64_t fetched = rangedBytes(seen, wholeAsked);
        EXPECT_FALSE(wholeAsked);
        EXPECT_GT(fetched, 0U);
        // Cut as the publisher cuts, hardly a chunk of the index would be found locally.
        EXPECT_LE(fetched, std::uint64_t{params.max} * 2 * 3);
    }
    fs::remove("../index-source");
}

TEST_F(PatchTest, AnyFailureOfThePatchFallsBackToTheWholeFile)
{
    const std::string old = randomBytes(std::size_t{2} * 1024 * 1024, 5);
    std::string release = old;
    release.replace(1000000, 4000, randomBytes(4000, 6));
    const std::string index = indexOf(release);
    // The first two chunks' records swapped: both are in the local file, copied to the wrong
    // places.
    std::string swapped = index;
    std::copy_n(index.begin() + 64, 36, swapped.begin() + 64 + 36);
    std::copy_n(index.begin() + 64 + 36, 36, swapped.begin() + 64);
    // A version this launcher does not know, as version 2 is to a launcher of version 1.
    std::string later = subChunkIndexOf(release);
    later[7] = 3;
    struct Case {
        std::string name;
        std::string local;
        Reply file;
        Reply index;
    };
    const std::vector<Case> cases = {
        {"no index served", old, withRanges(release), Reply::withStatus(404, "Not Found")},
        {"not an index", old, withRanges(release), Reply::text("<html>")},
        {"a truncated index", old, withRanges(release),
         Reply::text(index.substr(0, index.size() - 10))},
        {"the index of another file", old, withRanges(release), Reply::text(indexOf(old))},
        {"an index whose chunks give a wrong file", old, withRanges(release), Reply::text(swapped)},
        {"a server without ranges", old, Reply::text(release), Reply::text(index)},
        {"an index of a later version", old, withRanges(release), withRanges(later)},
        {"an empty local file", "", withRanges(release), Reply::text(index)},
        {"a local file that shares nothing", randomBytes(old.size(), 7), withRanges(release),
         Reply::text(index)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(target, c.local);
        publish(release, c.file, c.index);
        const std::size_t seen = server.requests("/big").size();

        const Status status = runPass();
        ASSERT_TRUE(status.ok()) << status.error().text;
        EXPECT_TRUE(readFile(target) == release);
        bool wholeAsked = false;
        (void)rangedBytes(seen, wholeAsked);
        EXPECT_TRUE(wholeAsked);
        // Nothing of the patch is left beside the file.
        for (const auto& entry : fs::directory_iterator("data")) {
            EXPECT_EQ(entry.path().filename(), "big.pak");
        }
    }
}

// A patch whose transfer broke ends the pass with the error a whole download would give; the next
// pass keeps every chunk that arrived and fetches only the rest.
TEST_F(PatchTest, ACutPatchIsResumedWithoutFetchingAgainWhatArrived)
{
    const std::string old = randomBytes(std::size_t{4} * 1024 * 1024, 8);
    std::string release = old;
    release.replace(500000, 3000, randomBytes(3000, 9));         // its range arrives whole
    release.replace(2000000, 1200000, randomBytes(1200000, 10)); // its range is cut
    const std::string index = indexOf(release);
    constexpr std::size_t cutAfter = 600000;
    writeFile(target, old);
    Reply cutting = withRanges(release);
    cutting.cutAfter = cutAfter;
    publish(release, cutting, Reply::text(index));

    const Status cut = runPass();
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().kind, ErrorKind::Network);
    EXPECT_TRUE(readFile(target) == old);
    EXPECT_TRUE(fs::is_regular_file(stagingNamesFor(target).patch));
    bool wholeAsked = false;
    const auto asked = rangesAsked(0, wholeAsked);
    EXPECT_FALSE(wholeAsked);
    ASSERT_EQ(asked.size(), 2U);
    std::uint64_t arrived = 0;
    for (const std::uint64_t length : asked) {
        arrived += std::min<std::uint64_t>(length, cutAfter);
    }
    EXPECT_GT(std::max(asked[0], asked[1]), cutAfter);

    publish(release, withRanges(release), Reply::text(index));
    const std::size_t seen = server.requests("/big").size();
    const Status resumed = runPass();
    ASSERT_TRUE(resumed.ok()) << resumed.error().text;
    EXPECT_TRUE(readFile(target) == release);
    const std::uint64_t fetched = rangedBytes(seen, wholeAsked);
    EXPECT_FALSE(wholeAsked);
    // Nothing fetched twice but the chunk the cut went through.
    EXPECT_GT(fetched, 0U);
    EXPECT_LE(fetched + arrived, asked[0] + asked[1] + ChunkParams{}.max);
    EXPECT_FALSE(fs::exists(stagingNamesFor(target).patch));
}

// A patch whose process is killed while its ranges are half way keeps what they wrote: the next
// pass fetches again at most a small part of the patch, however the ranges were cut in chunks.
TEST_F(PatchTest, AKilledPatchFetchesLittleOfItsBytesAgain)
{
    const std::string old = randomBytes(std::size_t{4} * 1024 * 1024, 11);
    std::string release = old;
    // Five small changes far apart: five ranges of a chunk or two, all running at once.
    for (std::size_t i = 0; i < 5; ++i) {
        release.replace(300000 + i * 800000, 1500, randomBytes(1500, 12 + i));
    }
    const std::string index = indexOf(release);
    writeFile(target, old);
    writeFile("../new", release);
    auto wanted = indexFile("../new");
    auto local = indexFile(target);
    ASSERT_TRUE(wanted.ok() && local.ok());
    const std::uint64_t patchBytes = planDelta(*wanted, local->chunks).fetchBytes;
    ASSERT_GT(patchBytes, 0U);

    // Every range sends its first half, then nothing until the server goes.
    Reply stalling = withRanges(release);
    stalling.stallAfterHalf = std::chrono::minutes(10);
    publish(release, stalling, Reply::text(index));
    const fs::path patch = stagingNamesFor(target).patch;
    // Started from a copy beside the game folder: Windows starts no program by a path from the
    // root of a drive not named (as the build's is under Wine).
    const fs::path runner =
        fs::current_path().parent_path() / fs::path(VORN_PASS_RUNNER).filename();
    fs::copy_file(VORN_PASS_RUNNER, runner, fs::copy_options::overwrite_existing);
    auto pass = platform::startProcess(pathToUtf8(runner), {server.url("/filelist.json")},
                                       {pathToUtf8(fs::current_path())});
    ASSERT_TRUE(pass.ok()) << pass.error().text;
    // Killed once its arrival map vouches for most of the halves that were sent.
    const auto halvesSent = [&] {
        bool whole = false;
        std::uint64_t half = 0;
        for (const std::uint64_t length : rangesAsked(0, whole)) {
            half += length / 2;
        }
        return half;
    };
    const auto vouched = [&] {
        const std::string stored = readFile(patch);
        if (stored.size() != wanted->fileSize + ArrivalMap::storedSize(wanted->fileSize)) {
            return std::uint64_t{0};
        }
        const auto map = ArrivalMap::read(std::string_view(stored).substr(wanted->fileSize),
                                          wanted->fileSize, wanted->fileDigest);
        std::uint64_t bytes = 0;
        for (const ByteRange& stretch : map ? map->arrived() : std::vector<ByteRange>{}) {
            bytes += stretch.length;
        }
        return bytes;
    };
    for (int wait = 0; wait < 6000 && !(halvesSent() > patchBytes / 3 &&
                                        vouched() + patchBytes / 10 >= halvesSent());
         ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    platform::endProcess(*pass);
    bool wholeAsked = false;
    const auto cut = rangesAsked(0, wholeAsked);
    ASSERT_FALSE(wholeAsked);
    ASSERT_EQ(cut.size(), 5U);
    std::vector<ByteRange> arrived;
    for (const auto& request : server.requests("/big")) {
        const auto range = request.header("Range");
        const std::uint64_t first = std::stoull(range->substr(6));
        const std::uint64_t last = std::stoull(range->substr(range->find('-') + 1));
        arrived.push_back({first, (last - first + 1) / 2});
    }

    publish(release, withRanges(release), Reply::text(index));
    const std::size_t seen = server.requests("/big").size();
    const Status resumed = runPass();
    ASSERT_TRUE(resumed.ok()) << resumed.error().text;
    EXPECT_TRUE(readFile(target) == release);
    EXPECT_FALSE(fs::exists(patch));
    // What the second pass asked for of the bytes that had arrived.
    std::uint64_t again = 0;
    const auto requests = server.requests("/big");
    for (std::size_t i = seen; i < requests.size(); ++i) {
        const auto range = requests[i].header("Range");
        ASSERT_TRUE(range);
        const std::uint64_t first = std::stoull(range->substr(6));
        const std::uint64_t end = std::stoull(range->substr(range->find('-') + 1)) + 1;
        for (const ByteRange& sent : arrived) {
            const std::uint64_t from = std::max(first, sent.first);
            const std::uint64_t to = std::min(end, sent.first + sent.length);
            again += to > from ? to - from : 0;
        }
    }
    std::uint64_t halves = 0;
    for (const ByteRange& sent : arrived) {
        halves += sent.length;
    }
    RecordProperty("patch_bytes", std::to_string(patchBytes));
    RecordProperty("arrived_before_the_kill", std::to_string(halves));
    RecordProperty("fetched_again", std::to_string(again));
    EXPECT_LE(again * 100, patchBytes * 15)
        << again << " of " << halves << " arrived bytes, " << patchBytes << " in the patch";
}

// An index must be of the listed file's size: one that claims another, or without a listed size
// a file beyond any the pass takes, is not used, and no patch file of its size is made.
TEST_F(PatchTest, AnIndexThatDisagreesWithTheListedSizeIsNotUsed)
{
    const std::string old = randomBytes(std::size_t{2} * 1024 * 1024, 13);
    std::string release = old;
    release.replace(900000, 3000, randomBytes(3000, 14));
    auto shorter = readChunkIndex(indexOf(release));
    ASSERT_TRUE(shorter.ok()) << shorter.error().text;
    // The last chunk claimed shorter: a file smaller than the listed one.
    const std::uint32_t cut = shorter->chunks.back().length / 2;
    shorter->chunks.back().length -= cut;
    shorter->fileSize -= cut;
    // Over 64 GiB in chunks of 16 MiB, which the chunker's rules allow.
    ChunkIndex huge;
    huge.fileDigest = shorter->fileDigest;
    huge.params = {64, 1024 * 1024, 16 * 1024 * 1024};
    huge.chunks.assign(4097, ChunkRecord{huge.params.max, {}});
    huge.fileSize = std::uint64_t{4097} * huge.params.max;
    struct Case {
        std::string name;
        std::optional<std::uint64_t> listedSize;
        std::string index;
    };
    const std::vector<Case> cases = {
        {"an index of a shorter file", release.size(), writeChunkIndex(*shorter)},
        {"an index of a 64 GiB file, no size listed", std::nullopt, writeChunkIndex(huge)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(readChunkIndex(c.index).ok());
        writeFile(target, old);
        server.route("/big", withRanges(release));
        server.route("/index", Reply::text(c.index));
        nlohmann::json entry = listEntry("big", target, "/big", release);
        entry["chunk_index"] = server.url("/index");
        if (c.listedSize) {
            entry["size"] = *c.listedSize;
        }
        serveList({{"files", {entry}}});
        const std::size_t seen = server.requests("/big").size();

        const Status status = runPass();
        ASSERT_TRUE(status.ok()) << status.error().text;
        EXPECT_TRUE(readFile(target) == release);
        bool wholeAsked = false;
        EXPECT_EQ(rangedBytes(seen, wholeAsked), 0U);
        EXPECT_TRUE(wholeAsked);
        EXPECT_FALSE(fs::exists(stagingNamesFor(target).patch));
    }
}

// The index's address is part of what the operator signs: a signed list is patched, and a list
// whose index address was changed after signing is refused before anything is fetched.
TEST_F(PatchTest, ASignedListWithIndexesIsPatched)
{
    auto keys = generateSigningKeys();
    ASSERT_TRUE(keys.ok()) << keys.error().text;
    configure(
        [&](LauncherConfig& config) { config.Server.FilelistPublicKey = keys->publicKeyBase64; });
    const std::string old = randomBytes(std::size_t{2} * 1024 * 1024, 11);
    std::string release = old;
    release.replace(700000, 2000, randomBytes(2000, 12));
    server.route("/big", withRanges(release));
    server.route("/index", Reply::text(indexOf(release)));
    nlohmann::json entry = listEntry("big", target, "/big", release);
    entry["chunk_index"] = server.url("/index");
    const std::string list = nlohmann::json{{"files", {entry}}}.dump();
    auto signature = signList(list, keys->privateKeyPem);
    ASSERT_TRUE(signature.ok());
    server.route("/filelist.json.sig", Reply::text(*signature + "\n"));

    entry["chunk_index"] = server.url("/index?other");
    writeFile(target, old);
    serveList(nlohmann::json{{"files", {entry}}}.dump());
    const Status refused = runPass();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::Signature);
    EXPECT_EQ(server.requestCount("/big") + server.requestCount("/index"), 0);

    serveList(list);
    ASSERT_TRUE(runPass().ok());
    EXPECT_TRUE(readFile(target) == release);
    bool wholeAsked = false;
    EXPECT_GT(rangedBytes(0, wholeAsked), 0U);
    EXPECT_FALSE(wholeAsked);
}

} // namespace
} // namespace vorn
