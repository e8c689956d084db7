#include "core/updater/delta/chunk_index.h"
#include "core/updater/delta/delta_plan.h"
#include "core/updater/delta/patch_assembly.h"
#include "tests/support/random_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vorn {
namespace {

using test::randomBytes;

using DeltaPlanTest = test::TempDirTest;

// Builds the new file as a patch would: local chunks from the old content, the rest only from
// inside the ranges the plan fetches.
TEST_F(DeltaPlanTest, ThePlanBuildsTheNewFileFromOldChunksAndFetchedRanges)
{
    const std::string old = randomBytes(std::size_t{3} * 1024 * 1024, 1);
    std::string changed = old.substr(0, 5000) + randomBytes(1024, 2) + old.substr(5000);
    changed.replace(1500000, 3000, randomBytes(3000, 3));
    changed.erase(2500000, 777);
    struct Case {
        std::string name;
        std::string oldContent;
        std::string newContent;
        std::uint64_t mostFetched; // bytes
        std::size_t ranges;
    };
    const ChunkParams params;
    const std::vector<Case> cases = {
        {"an insertion, a change and a deletion", old, changed, std::uint64_t{6} * params.max, 3},
        {"the same file", old, old, 0, 0},
        {"an empty old file", "", old, old.size(), 1},
        {"another file", randomBytes(old.size(), 4), old, old.size(), 1},
        {"a shorter old file", old.substr(0, 1000000), old, old.size() - 1000000 + params.max, 1},
        // The new file's last chunk ends where the old file goes on: it is fetched.
        {"a longer old file", old + randomBytes(500000, 5), old, params.max, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile("old", c.oldContent);
        test::writeFile("new", c.newContent);
        auto local = indexFile("old");
        auto wanted = indexFile("new");
        ASSERT_TRUE(local.ok() && wanted.ok());
        const DeltaPlan plan = planDelta(*wanted, local->chunks);

        std::string built;
        std::uint64_t fetched = 0;
        for (const ChunkSource& chunk : plan.chunks) {
            EXPECT_EQ(chunk.offset, built.size());
            if (chunk.localOffset) {
                built += c.oldContent.substr(*chunk.localOffset, chunk.length);
                continue;
            }
            bool inRange = false;
            for (const ByteRange& range : plan.fetches) {
                inRange = inRange || (chunk.offset >= range.first &&
                                      chunk.offset + chunk.length <= range.first + range.length);
            }
            EXPECT_TRUE(inRange) << chunk.offset;
            built += c.newContent.substr(chunk.offset, chunk.length);
            fetched += chunk.length;
        }
        EXPECT_TRUE(built == c.newContent);
        EXPECT_EQ(plan.fetchBytes, fetched);
        EXPECT_EQ(plan.localBytes + plan.fetchBytes, c.newContent.size());
        EXPECT_LE(plan.fetchBytes, c.mostFetched);
        EXPECT_EQ(plan.fetches.size(), c.ranges);
        for (std::size_t i = 1; i < plan.fetches.size(); ++i) {
            EXPECT_GT(plan.fetches[i].first,
                      plan.fetches[i - 1].first + plan.fetches[i - 1].length);
        }
    }
}

// A cut patch left some chunks in their places: they split the ranges and are fetched no more.
TEST_F(DeltaPlanTest, ChunksAlreadyInPlaceAreNeitherCopiedNorFetched)
{
    const std::string old = randomBytes(std::size_t{2} * 1024 * 1024, 6);
    std::string changed = old;
    changed.replace(0, 400000, randomBytes(400000, 7));
    test::writeFile("old", old);
    test::writeFile("new", changed);
    auto local = indexFile("old");
    auto wanted = indexFile("new");
    ASSERT_TRUE(local.ok() && wanted.ok());
    ASSERT_GE(wanted->chunks.size(), 6U);
    // The first, third and last chunks are in place; the first is one the local file lacks, the
    // last one it has.
    std::vector<bool> inPlace(wanted->chunks.size(), false);
    inPlace[0] = inPlace[2] = inPlace.back() = true;
    const DeltaPlan full = planDelta(*wanted, local->chunks);
    const DeltaPlan plan = planDelta(*wanted, local->chunks, inPlace);

    std::uint64_t kept = 0;
    for (std::size_t i = 0; i < plan.chunks.size(); ++i) {
        const ChunkSource& chunk = plan.chunks[i];
        EXPECT_EQ(chunk.inPlace, inPlace[i]) << i;
        if (chunk.inPlace) {
            kept += chunk.length;
            EXPECT_FALSE(chunk.localOffset) << i;
            for (const ByteRange& range : plan.fetches) {
                EXPECT_TRUE(chunk.offset + chunk.length <= range.first ||
                            chunk.offset >= range.first + range.length)
                    << i;
            }
        }
    }
    EXPECT_EQ(plan.keptBytes, kept);
    EXPECT_EQ(plan.keptBytes + plan.localBytes + plan.fetchBytes, changed.size());
    EXPECT_LT(plan.fetchBytes, full.fetchBytes);
    EXPECT_LT(plan.localBytes, full.localBytes);
    EXPECT_EQ(plan.fetches.front().first, wanted->chunks[0].length);
}

// Stretches that a cut patch wrote of chunks it had to fetch are fetched no more; the assembly's
// sources still cover the new file once, in order, and wait only for ranges that are fetched.
TEST_F(DeltaPlanTest, StretchesThatArrivedAreNotFetchedAgain)
{
    const std::string old = randomBytes(std::size_t{2} * 1024 * 1024, 8);
    std::string changed = old;
    changed.replace(100000, 300000, randomBytes(300000, 9));
    changed.replace(1500000, 2000, randomBytes(2000, 10));
    test::writeFile("old", old);
    test::writeFile("new", changed);
    auto local = indexFile("old");
    auto wanted = indexFile("new");
    ASSERT_TRUE(local.ok() && wanted.ok());
    const DeltaPlan full = planDelta(*wanted, local->chunks);
    ASSERT_EQ(full.fetches.size(), 2U);
    const ByteRange first = full.fetches[0];
    const ByteRange second = full.fetches[1];
    struct Case {
        std::string name;
        std::vector<ByteRange> arrived;
        std::vector<ByteRange> fetches;
    };
    const std::vector<Case> cases = {
        {"nothing arrived", {}, full.fetches},
        {"the start of a range",
         {{first.first, 4096}},
         {{first.first + 4096, first.length - 4096}, second}},
        {"inside a range",
         {{first.first + 8192, 8192}},
         {{first.first, 8192}, {first.first + 16384, first.length - 16384}, second}},
        {"a whole range, and bytes of chunks not fetched", {{0, second.first + second.length}}, {}},
        {"the end of the last range",
         {{second.first + second.length - 100, 100}},
         {first, {second.first, second.length - 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DeltaPlan plan = planDelta(*wanted, local->chunks, {}, c.arrived);
        EXPECT_EQ(plan.fetches, c.fetches);
        EXPECT_EQ(plan.keptBytes + plan.localBytes + plan.fetchBytes, changed.size());
        EXPECT_EQ(plan.localBytes, full.localBytes);

        std::uint64_t at = 0;
        std::uint64_t fetched = 0;
        for (const AssemblySource& source : assemblySources(plan, std::uint64_t{1024} * 1024)) {
            if (const auto* span = std::get_if<LocalSpan>(&source)) {
                EXPECT_EQ(old.substr(span->from, span->length), changed.substr(at, span->length));
                at += span->length;
            } else if (const auto* kept = std::get_if<KeptSpan>(&source)) {
                EXPECT_EQ(kept->at, at);
                at += kept->length;
            } else {
                const auto& span = std::get<FetchedSpan>(source);
                EXPECT_EQ(span.at, at);
                ASSERT_LT(span.range, plan.fetches.size());
                const ByteRange& range = plan.fetches[span.range];
                EXPECT_TRUE(span.at >= range.first &&
                            span.at + span.length <= range.first + range.length);
                at += span.length;
                fetched += span.length;
            }
        }
        EXPECT_EQ(at, changed.size());
        EXPECT_EQ(fetched, plan.fetchBytes);
    }
}

// The local file's sub-chunks, of its chunks the new file lacks, as a launcher cuts them.
std::vector<LocalSubChunk> localPiecesOf(const std::string& content, const ChunkIndex& local,
                                         const ChunkIndex& wanted)
{
    std::vector<LocalSubChunk> pieces;
    std::uint64_t offset = 0;
    for (const ChunkRecord& chunk : local.chunks) {
        const bool wantedAsIs =
            std::any_of(wanted.chunks.begin(), wanted.chunks.end(),
                        [&](const ChunkRecord& other) { return other.digest == chunk.digest; });
        if (!wantedAsIs) {
            std::uint64_t at = offset;
            for (const SubChunkRecord& piece :
                 subChunksOf(std::string_view(content).substr(offset, chunk.length),
                             publishedSubChunkParams)) {
                pieces.push_back({at, piece});
                at += piece.length;
            }
        }
        offset += chunk.length;
    }
    return pieces;
}

// With sub-chunks a changed chunk is planned by its sub-chunks: only those the local file lacks
// are fetched, and merging the ranges whose gaps cost less than a request fetches the gaps too,
// in fewer requests, the file still built byte for byte. A gap holding bytes a cut patch left is
// never fetched over.
TEST_F(DeltaPlanTest, SubChunksNarrowTheRangesAndCheapGapsAreMerged)
{
    const std::string old = randomBytes(std::size_t{2} * 1024 * 1024, 6);
    std::string changed = old;
    // Two edits 300 bytes apart (one gap cheaper than a request), and one far away.
    changed.replace(400000, 100, randomBytes(100, 7));
    changed.replace(400400, 100, randomBytes(100, 8));
    changed.replace(1500000, 100, randomBytes(100, 9));
    test::writeFile("old", old);
    test::writeFile("new", changed);
    auto local = indexFile("old");
    auto wanted = indexFile("new", {}, nullptr, WholeFileDigest::Compute, publishedSubChunkParams);
    ASSERT_TRUE(local.ok() && wanted.ok());
    const std::vector<LocalSubChunk> pieces = localPiecesOf(old, *local, *wanted);
    const DeltaPlan coarse = planDelta(*wanted, local->chunks);
    DeltaPlan fine = planDelta(*wanted, local->chunks, {}, {}, pieces);

    const auto build = [&](const DeltaPlan& plan) {
        std::string built;
        for (const ChunkSource& chunk : plan.chunks) {
            EXPECT_EQ(chunk.offset, built.size());
            if (chunk.localOffset) {
                built += old.substr(*chunk.localOffset, chunk.length);
                continue;
            }
            const bool inRange =
                std::any_of(plan.fetches.begin(), plan.fetches.end(), [&](const ByteRange& r) {
                    return chunk.offset >= r.first &&
                           chunk.offset + chunk.length <= r.first + r.length;
                });
            EXPECT_TRUE(inRange) << chunk.offset;
            built += changed.substr(chunk.offset, chunk.length);
        }
        return built;
    };
    EXPECT_TRUE(build(fine) == changed);
    EXPECT_EQ(fine.localBytes + fine.fetchBytes, changed.size());
    EXPECT_LE(fine.fetchBytes, 3 * (100 + 2 * std::uint64_t{publishedSubChunkParams.max}));
    EXPECT_LT(fine.fetchBytes * 10, coarse.fetchBytes);

    const std::size_t before = fine.fetches.size();
    const std::uint64_t costBefore = fetchCost(fine);
    mergeCheapGaps(fine);
    EXPECT_TRUE(build(fine) == changed);
    EXPECT_LE(fetchCost(fine), costBefore);
    EXPECT_EQ(fine.localBytes + fine.fetchBytes, changed.size());
    for (std::size_t i = 1; i < fine.fetches.size(); ++i) {
        const std::uint64_t gap =
            fine.fetches[i].first - (fine.fetches[i - 1].first + fine.fetches[i - 1].length);
        EXPECT_GE(gap, rangeRequestCost);
    }
    // Merging everything: one range from the first edit to the last, the gaps fetched.
    DeltaPlan all = planDelta(*wanted, local->chunks, {}, {}, pieces);
    mergeCheapGaps(all, changed.size());
    EXPECT_TRUE(build(all) == changed);
    ASSERT_EQ(all.fetches.size(), 1U);
    EXPECT_LE(all.fetches[0].first, 400000U);
    EXPECT_GE(all.fetches[0].first + all.fetches[0].length, 1500100U);
    EXPECT_LT(before, 4U);

    // A chunk a cut patch left in place in the gap between the edits far apart: not merged
    // over.
    std::vector<bool> inPlace(wanted->chunks.size(), false);
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < wanted->chunks.size(); ++i) {
        inPlace[i] = offset <= 1000000 && 1000000 < offset + wanted->chunks[i].length;
        offset += wanted->chunks[i].length;
    }
    DeltaPlan resumed = planDelta(*wanted, local->chunks, inPlace, {}, pieces);
    mergeCheapGaps(resumed, changed.size());
    EXPECT_EQ(resumed.fetches.size(), 2U);
    EXPECT_LT(resumed.fetches[0].first + resumed.fetches[0].length, 1000000U);
}
} // namespace
} // namespace vorn

namespace vorn {
namespace {

// Chunks copied from several files: each span is read from its own file, also where one file's
// span would continue another's at the same offsets, and the assembled file is the wanted one.
TEST_F(DeltaPlanTest, ChunksFromOtherFilesAreCopiedFromTheirOwnFile)
{
    const std::string older = randomBytes(4096, 11);
    const std::string first = randomBytes(4096, 12);
    const std::string second = randomBytes(4096, 13);
    test::writeFile("older", older);
    test::writeFile("first", first);
    test::writeFile("second", second);
    // The wanted file: 1000 bytes of the older version, then first[1000, 2000), second[2000,
    // 3000) and first[3000, 4000): neighbours at continuing offsets of different files.
    const std::string wanted = older.substr(0, 1000) + first.substr(1000, 1000) +
                               second.substr(2000, 1000) + first.substr(3000, 1000);
    test::writeFile("staging", std::string(wanted.size(), '\0'));
    DeltaPlan plan;
    plan.chunks = {
        {0, 1000, 0, 0}, {1000, 1000, 1000, 1}, {2000, 1000, 2000, 2}, {3000, 1000, 3000, 1}};
    plan.localBytes = wanted.size();
    const std::vector<AssemblySource> sources = assemblySources(plan, std::uint64_t{1024} * 1024);
    EXPECT_EQ(sources,
              (std::vector<AssemblySource>{LocalSpan{0, 1000, 0}, LocalSpan{1000, 1000, 1},
                                           LocalSpan{2000, 1000, 2}, LocalSpan{3000, 1000, 1}}));
    const std::atomic<bool> stop{false};
    AssemblyFiles files{"older", "staging", "staging", {"first", "second"}};
    auto digest = assemblePatch(
        sources, files, [](std::size_t) { return false; }, stop);
    ASSERT_TRUE(digest.ok()) << digest.error().text;
    EXPECT_TRUE(test::readFile("staging") == wanted);
    // A file new under its path has no older version: it is not opened when nothing comes from it.
    files.local = "missing";
    plan.chunks.front() = {0, 1000, 0, 2};
    auto fromSeeds = assemblePatch(
        assemblySources(plan, std::uint64_t{1024} * 1024), files, [](std::size_t) { return false; },
        stop);
    ASSERT_TRUE(fromSeeds.ok()) << fromSeeds.error().text;
    EXPECT_TRUE(test::readFile("staging") == second.substr(0, 1000) + wanted.substr(1000));
}

} // namespace
} // namespace vorn
