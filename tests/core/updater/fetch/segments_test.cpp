#include "core/updater/fetch/segments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace vorn {
namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

// Pieces are cut from the end of what is kept, and handed out in file order to whoever asks.
TEST(Segments, PiecesFollowTheKeptBytesAndGoOutInOrder)
{
    Segments segments(10 * MiB + 5, 3 * MiB, 4 * MiB);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> cut;
    for (const auto& piece : segments.pieces()) {
        cut.emplace_back(piece.first, piece.end);
    }
    EXPECT_EQ(cut, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{3 * MiB, 7 * MiB},
                                                                         {7 * MiB, 10 * MiB + 5}}));
    EXPECT_EQ(segments.take(2), std::optional<std::size_t>(0));
    EXPECT_EQ(segments.take(0), std::optional<std::size_t>(1));
    EXPECT_EQ(segments.take(1), std::nullopt);
    EXPECT_EQ(segments.prefix(), 3 * MiB);
    EXPECT_EQ(segments.arrived(), 3 * MiB);
}

// The bytes from the start without a gap stop at the first piece that lacks some; a piece whose
// server failed keeps what arrived and goes to the next one from there.
TEST(Segments, PrefixStopsAtTheFirstGapAndAReleasedPieceGoesOn)
{
    Segments segments(12 * MiB, 0, 4 * MiB);
    ASSERT_EQ(segments.take(0), std::optional<std::size_t>(0));
    ASSERT_EQ(segments.take(1), std::optional<std::size_t>(1));
    ASSERT_EQ(segments.take(2), std::optional<std::size_t>(2));
    EXPECT_EQ(segments.wrote(1, 4 * MiB + 7), 4 * MiB); // cut to the piece
    EXPECT_EQ(segments.wrote(0, MiB), MiB);
    EXPECT_EQ(segments.prefix(), MiB);
    EXPECT_EQ(segments.arrived(), 5 * MiB);
    segments.release(0);
    EXPECT_EQ(segments.take(1), std::optional<std::size_t>(0));
    EXPECT_EQ(segments.pieces()[0].next(), MiB);
    EXPECT_EQ(segments.wrote(0, 3 * MiB), 3 * MiB);
    EXPECT_EQ(segments.prefix(), 8 * MiB);
    EXPECT_FALSE(segments.complete());
    EXPECT_EQ(segments.wrote(2, 4 * MiB), 4 * MiB);
    EXPECT_EQ(segments.prefix(), 12 * MiB);
    EXPECT_TRUE(segments.complete());
    EXPECT_EQ(segments.pieceAt(12 * MiB), std::nullopt);
}

// Once nothing is left to take, an idle server takes the piece of one that sent nothing of it
// whole, or the aligned second half of the largest tail, or nothing when the halves are small.
TEST(Segments, IdleServerTakesOverTheTail)
{
    struct Case {
        const char* name;
        std::vector<std::uint64_t> written;  // of pieces 0 and 1, owned by servers 0 and 1
        std::vector<std::uint64_t> received; // by servers 0, 1 and 2
        std::optional<Segments::Takeover> expected;
        std::uint64_t splitAt = 0; // where the new piece, split off piece 0, starts
    };
    const Case cases[] = {
        {"sent nothing: taken whole",
         {4 * MiB - 1, 0},
         {4 * MiB - 1, 0, 0},
         Segments::Takeover{1, 1}},
        {"the largest tail is split",
         {MiB, 2 * MiB},
         {MiB, 2 * MiB, 0},
         Segments::Takeover{2, std::nullopt},
         4 * MiB - 1536 * KiB},
        {"halves too small", {4 * MiB - 300 * KiB, 4 * MiB - 400 * KiB}, {1, 1, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Segments segments(8 * MiB, 0, 4 * MiB);
        ASSERT_EQ(segments.take(0), std::optional<std::size_t>(0));
        ASSERT_EQ(segments.take(1), std::optional<std::size_t>(1));
        segments.wrote(0, c.written[0]);
        segments.wrote(1, c.written[1]);
        ASSERT_EQ(segments.take(2), std::nullopt);

        const auto takeover = segments.takeOver(2, 256 * KiB, c.received);

        ASSERT_EQ(takeover.has_value(), c.expected.has_value());
        if (!takeover) {
            continue;
        }
        EXPECT_EQ(takeover->piece, c.expected->piece);
        EXPECT_EQ(takeover->from, c.expected->from);
        const auto& piece = segments.pieces()[takeover->piece];
        EXPECT_EQ(piece.owner, std::optional<std::size_t>(2));
        if (c.splitAt != 0) {
            EXPECT_EQ(piece.first, c.splitAt);
            EXPECT_EQ(piece.end, 4 * MiB);
            EXPECT_EQ(segments.pieces()[0].end, c.splitAt);
            EXPECT_EQ(segments.pieces()[0].owner, std::optional<std::size_t>(0));
        }
    }
}

} // namespace
} // namespace vorn
