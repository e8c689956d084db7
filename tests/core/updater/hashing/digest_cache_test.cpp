/*
 * Checks how file digests are kept between passes: records are turned into bytes, read back, and
 * asked whether a stored digest still holds for a file's present identity. A digest is vouched for
 * only if that identity is unchanged and clearly older than the cache itself, so the time of the
 * cache is an input as much as the records are. Damaged bytes must give an empty cache, or no
 * summary when read in pieces, and never part of the records. The in-memory form from
 * digestCacheBytes serves as the yardstick for the files written and read in pieces. The last test
 * covers the separate choice between reading every file and only the changed ones.
 */
#include "core/platform/file_ops.h"
#include "core/updater/hashing/digest_cache.h"
#include "core/updater/hashing/file_digest.h"
#include "core/updater/pass/pass_digests.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {
namespace {

using platform::FileIdentity;
using platform::fileTimeUnitsPerSecond;
using DigestCacheTest = test::TempDirTest;

// Ages are given in seconds and stampAged does the scaling to file time units, so the unit here is
// simply 1.
constexpr std::int64_t second = 1;
// "VORNDGST", the version, the last full check, the number of records.
constexpr std::size_t headerBytes = 8 + 4 + 8 + 8;
// Where a record's kind lies after its path: past volume, file number, size and the two times.
constexpr std::size_t kindAt = 40;

// The cache stores digests without looking at any file's content, so a repeated byte is enough to
// tell one record's digest from another's.
Sha256Digest digestFilledWith(unsigned char byte)
{
    Sha256Digest digest{};
    digest.fill(byte);
    return digest;
}

// A regular file's identity whose times lie `age` seconds before `cacheTime`.
FileIdentity stampAged(std::int64_t cacheTime, std::int64_t age)
{
    // A negative age gives a time after the cache: -5 lands five seconds past `cacheTime`. Both
    // times are set alike here; a test that needs them to differ overwrites `changed` afterwards.
    const std::int64_t time = cacheTime - age * fileTimeUnitsPerSecond;
    return {7, 42, 1000, time, time, FileIdentity::Kind::Regular};
}

TEST_F(DigestCacheTest, RecordsComeBackAsWrittenAndVouchOnlyForTheSameOldEnoughFile)
{
    const std::int64_t cacheTime = 1'800'000'000 * fileTimeUnitsPerSecond;
    const FileIdentity old = stampAged(cacheTime, 60 * second);
    // The last record is exactly as new as the cache. It still counts towards the size of 3 below,
    // because age decides only whether a record is vouched for, not whether it is loaded. The
    // non-ASCII path must come back byte for byte to be found.
    const std::vector<DigestRecord> records = {
        {"data/a.pak", old, digestFilledWith(0xa1)},
        {"ş/Ünlü.ogg", old, digestFilledWith(0xb2)},
        {"b.bin", stampAged(cacheTime, 0), digestFilledWith(0xc3)},
    };
    // The cache's time is passed in rather than taken from a clock, so the ages in the records are
    // exact on every run.
    const DigestCache cache = DigestCache::parse(digestCacheBytes(records, 1234), cacheTime);
    ASSERT_EQ(cache.size(), 3U);
    EXPECT_EQ(cache.lastFullCheck(), 1234);
    EXPECT_EQ(cache.vouchFor("data/a.pak", old), digestFilledWith(0xa1));
    EXPECT_EQ(cache.vouchFor("ş/Ünlü.ogg", old), digestFilledWith(0xb2));
    EXPECT_FALSE(cache.vouchFor("c.bin", old));

    struct Case {
        std::string name;
        std::function<void(FileIdentity&)> change;
    };
    // Each case alters one field of an otherwise matching identity, so a refusal can come only
    // from that field. Changes of a single unit are enough: the comparison is for equality, with
    // no tolerance.
    const std::vector<Case> cases = {
        {"another volume", [](FileIdentity& s) { ++s.volume; }},
        {"another file number (replaced by a rename, copied in)",
         [](FileIdentity& s) { ++s.file; }},
        {"another size", [](FileIdentity& s) { --s.size; }},
        {"another write time", [](FileIdentity& s) { ++s.modified; }},
        {"another change time (times set back)", [](FileIdentity& s) { ++s.changed; }},
        {"not a regular file", [](FileIdentity& s) { s.kind = FileIdentity::Kind::Other; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileIdentity now = old;
        c.change(now);
        EXPECT_FALSE(cache.vouchFor("data/a.pak", now));
        // The record itself is still there to carry into the next cache.
        EXPECT_TRUE(cache.find("data/a.pak"));
    }
}

// Both times must be clearly older than the cache, since a file changed again within the same
// clock step could keep its stamp while its content differs. An age of 1 second is refused and one
// of 10 is accepted; the exact limit between them is not fixed here.
TEST_F(DigestCacheTest, ARecordAsNewAsTheCacheIsNotTrusted)
{
    const std::int64_t cacheTime = 1'800'000'000 * fileTimeUnitsPerSecond;
    struct Case {
        std::string name;
        std::int64_t modifiedAge; // seconds before the cache was written
        std::int64_t changedAge;
        bool vouched;
    };
    const std::vector<Case> cases = {
        {"written and changed well before", 10, 10, true},
        {"written in the same second as the cache", 0, 0, false},
        {"written a second before: within a coarse clock's step", 1, 1, false},
        {"old content, its change time as new as the cache", 3600, 0, false},
        {"written after the cache (a clock moved back)", -5, -5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileIdentity stamp = stampAged(cacheTime, c.modifiedAge);
        // Sets the change time apart from the write time. With ages 3600 and 0 the content looks
        // an hour old, yet the record is refused because the change time equals the cache's.
        stamp.changed = cacheTime - c.changedAge * fileTimeUnitsPerSecond;
        const DigestCache cache =
            DigestCache::parse(digestCacheBytes({{"a", stamp, digestFilledWith(1)}}, 0), cacheTime);
        EXPECT_EQ(cache.vouchFor("a", stamp).has_value(), c.vouched);
    }
}

TEST_F(DigestCacheTest, ADamagedOrForeignFileIsAnEmptyCache)
{
    const std::int64_t cacheTime = 1'800'000'000 * fileTimeUnitsPerSecond;
    const std::string good =
        digestCacheBytes({{"a", stampAged(cacheTime, 60), digestFilledWith(1)},
                          {"bb", stampAged(cacheTime, 60), digestFilledWith(2)}},
                         99);
    // The undamaged bytes must parse first; otherwise the empty caches below would prove nothing
    // about the damage.
    ASSERT_EQ(DigestCache::parse(good, cacheTime).size(), 2U);
    struct Case {
        std::string name;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"empty", ""},
        {"text", "not a cache at all, but long enough to hold a header and a trailer ......"},
        {"cut in the header", good.substr(0, 12)},
        {"cut in a record", good.substr(0, good.size() / 2)},
        {"cut in the trailer", good.substr(0, good.size() - 1)},
        {"one more byte", good + "x"},
    };
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x01;
    cases.push_back({"a byte changed", flipped});
    std::string otherVersion = good;
    // Offset 8 is the first byte of the version, directly after the eight bytes of the magic.
    otherVersion[8] = 2;
    cases.push_back({"another version", otherVersion});
    // A kind that is neither a regular file (1) nor another (0), under a trailer that matches.
    std::string otherKind = good;
    // The offset is 28 for the header, 4 for what precedes the path, 1 for the path "a" and 40 for
    // the identity fields before the kind: byte 73. A change to the record layout or to the first
    // path moves it.
    otherKind[headerBytes + 4 + 1 + kindAt] = 2;
    Sha256Digest trailer{};
    // The trailer is the SHA-256 of everything before its own 32 bytes. It is computed again after
    // the change so that the kind itself has to be refused, not a digest that no longer matches.
    ASSERT_TRUE(sha256Of(std::string_view(otherKind).substr(0, otherKind.size() - 32), trailer));
    otherKind.replace(otherKind.size() - 32, 32, reinterpret_cast<const char*>(trailer.data()), 32);
    cases.push_back({"a kind of file it does not know", otherKind});
    std::string otherMagic = good;
    otherMagic[0] = 'X';
    cases.push_back({"another kind of file", otherMagic});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DigestCache cache = DigestCache::parse(c.bytes, cacheTime);
        EXPECT_EQ(cache.size(), 0U);
        // A refused file also reports no last full check, which readingFor takes as a reason to
        // read everything.
        EXPECT_FALSE(cache.lastFullCheck());
    }
    EXPECT_EQ(DigestCache::read("missing").size(), 0U);
}

TEST_F(DigestCacheTest, WrittenInOneStepOverWhatWasThere)
{
    // Only the count and the last full check are looked at in this test, so the age of this stamp
    // has no bearing on it.
    const FileIdentity stamp = stampAged(0, 0);
    // What a killed pass left at the temporary name is no obstacle.
    test::writeFile(std::string(digestCacheFileName) + ".new", "left over");
    ASSERT_TRUE(
        writeDigestCache(digestCacheFileName, {{"a", stamp, digestFilledWith(5)}}, 77).ok());
    const DigestCache cache = DigestCache::read(digestCacheFileName);
    EXPECT_EQ(cache.size(), 1U);
    EXPECT_EQ(cache.lastFullCheck(), 77);
    EXPECT_FALSE(std::filesystem::exists(std::string(digestCacheFileName) + ".new"));

    // A cache without records is still a valid one: it replaces the former record and carries its
    // own last full check, unlike a damaged file, which has none.
    ASSERT_TRUE(writeDigestCache(digestCacheFileName, {}, 78).ok());
    EXPECT_EQ(DigestCache::read(digestCacheFileName).size(), 0U);
    EXPECT_EQ(DigestCache::read(digestCacheFileName).lastFullCheck(), 78);
}

// Enough records of varied path lengths that the file spans several of the pieces it is written
// and read in, with records across their edges; every fifth is newer than any cache can be.
std::vector<DigestRecord> longCacheRecords(std::vector<std::string>& paths)
{
    // Far before and far after any clock's now, whatever the system's unit and start of time.
    const std::int64_t longAgo = 1000;
    // Half of the largest value is still far ahead of any clock and leaves room for adding to it
    // without overflow.
    const std::int64_t future = std::numeric_limits<std::int64_t>::max() / 2;
    paths.clear();
    // All paths are made before the first record, so the vector no longer grows, and its strings
    // no longer move, once records are built from them. The run of 'p' goes from 0 to 288
    // characters: for i = 100 it is (100 % 97) * 3 = 9. The number at the end keeps every path
    // distinct.
    for (int i = 0; i < 3000; ++i) {
        paths.push_back("data/" + std::string(static_cast<std::size_t>(i % 97) * 3, 'p') + "/" +
                        std::to_string(i) + ".pak");
    }
    std::vector<DigestRecord> records;
    for (int i = 0; i < 3000; ++i) {
        const std::int64_t time = i % 5 == 4 ? future : longAgo + i;
        const FileIdentity stamp{7,    static_cast<std::uint64_t>(i), 100U + i, time,
                                 time, FileIdentity::Kind::Regular};
        // The cast wraps at 256, so record 256 has the same digest as record 0; their paths and
        // file numbers still tell them apart.
        records.push_back({paths[static_cast<std::size_t>(i)], stamp,
                           digestFilledWith(static_cast<unsigned char>(i))});
    }
    return records;
}

// What readDigestCacheInPieces handed out, copied out of its window.
struct PieceRecord {
    std::string path;
    FileIdentity stamp;
    Sha256Digest digest;
    RecordAge age;
    // Compares every member, so one EXPECT_EQ covers path, identity, digest and age together.
    bool operator==(const PieceRecord&) const = default;
};

// Clears `read` first, so one vector can serve several calls without keeping earlier records. An
// empty result means the file was refused; the tests then judge only that result, not what was
// collected before the refusal.
std::optional<DigestCacheSummary> readInPieces(const std::filesystem::path& file,
                                               std::vector<PieceRecord>& read)
{
    read.clear();
    return readDigestCacheInPieces(file, [&read](const DigestRecord& record, RecordAge age) {
        read.push_back({std::string(record.path), record.stamp, record.digest, age});
    });
}

TEST_F(DigestCacheTest, ALongCacheIsWrittenAndReadInPiecesAsItsBytesSay)
{
    std::vector<std::string> paths;
    const std::vector<DigestRecord> records = longCacheRecords(paths);
    const std::string whole = digestCacheBytes(records, 4321);
    // Guards the premise of the test: the file must exceed 262144 bytes, four pieces of 64 KiB.
    // The runs of 'p' in the paths alone come to roughly 430000 bytes; shortening them or cutting
    // the number of records could break this.
    ASSERT_GT(whole.size(), std::size_t{4} << 16);
    ASSERT_TRUE(writeDigestCache(digestCacheFileName, records, 4321).ok());
    EXPECT_EQ(test::readFile(digestCacheFileName), whole);

    std::vector<PieceRecord> read;
    const auto summary = readInPieces(digestCacheFileName, read);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->lastFullCheck, 4321);
    EXPECT_EQ(summary->records, records.size());
    // The same records in the same order, trusted as the whole file read at once trusts them.
    const DigestCache cache = DigestCache::read(digestCacheFileName);
    ASSERT_EQ(read.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(records[i].path);
        // The expected age comes from the cache read whole, which holds the two readers to one
        // rule. The check by index below then makes sure that they do not merely agree on a wrong
        // answer.
        const RecordAge age = cache.settled(records[i]) ? RecordAge::Settled : RecordAge::TooNew;
        EXPECT_EQ(read[i], (PieceRecord{std::string(records[i].path), records[i].stamp,
                                        records[i].digest, age}));
        EXPECT_EQ(age, i % 5 == 4 ? RecordAge::TooNew : RecordAge::Settled);
    }

    ASSERT_TRUE(writeDigestCache(digestCacheFileName, {}, 5).ok());
    // `read` still holds the 3000 records from above, so finding it empty afterwards also shows
    // that none were handed out for this file.
    const auto empty = readInPieces(digestCacheFileName, read);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->records, 0U);
    EXPECT_EQ(empty->lastFullCheck, 5);
    EXPECT_TRUE(read.empty());
}

TEST_F(DigestCacheTest, ADamagedFileReadInPiecesIsNoCache)
{
    std::vector<std::string> paths;
    const std::string good = digestCacheBytes(longCacheRecords(paths), 1);
    struct Case {
        std::string name;
        std::string bytes;
    };
    // The cuts fall at different stages of reading: inside the 28-byte header, at 65536 bytes
    // where a piece ends, and near the end. Dropping 40 bytes takes the 32-byte trailer and the
    // last 8 bytes of the final record.
    std::vector<Case> cases = {
        {"empty", ""},
        {"text", "not a cache at all, but long enough to hold a header and a trailer ......"},
        {"cut in the header", good.substr(0, 12)},
        {"cut at the edge of a piece", good.substr(0, std::size_t{64} << 10)},
        {"cut in the last record", good.substr(0, good.size() - 40)},
        {"cut in the trailer", good.substr(0, good.size() - 1)},
        {"one more byte", good + "x"},
    };
    std::string flipped = good;
    // 100 bytes from the end is 68 bytes before the trailer, inside the last record's identity
    // fields. The damage therefore lies in the final piece, after many sound records have gone by.
    flipped[flipped.size() - 100] ^= 0x01;
    cases.push_back({"a byte of the last record changed", flipped});
    std::string counted = good;
    // Offset 20 is where the record count starts, after the magic, the version and the last full
    // check.
    counted[headerBytes - 8] ^= 0x01;
    cases.push_back({"a count the records do not fill", counted});
    std::string otherVersion = good;
    otherVersion[8] = 2;
    cases.push_back({"another version", otherVersion});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(digestCacheFileName, c.bytes);
        std::vector<PieceRecord> read;
        EXPECT_FALSE(readInPieces(digestCacheFileName, read));
    }
    std::vector<PieceRecord> read;
    EXPECT_FALSE(readInPieces("missing", read));
    // A folder exists under its name but has no bytes to read; it must be refused through the
    // result, just as a missing file is.
    std::filesystem::create_directory("a folder");
    EXPECT_FALSE(readInPieces("a folder", read));
}

// A write that fails after some of its pieces went out leaves the last cache whole, and no
// temporary file.
TEST_F(DigestCacheTest, AWriteThatFailsHalfWayLeavesTheLastCache)
{
    std::vector<std::string> paths;
    const std::vector<DigestRecord> records = longCacheRecords(paths);
    // A small valid cache is put in place first, and its bytes are kept to compare with after the
    // failed write.
    ASSERT_TRUE(writeDigestCache(digestCacheFileName, {records[0]}, 9).ok());
    const std::string last = test::readFile(digestCacheFileName);
    // One record fewer than the count promised: found only once the pieces before were written.
    const Status failed = writeDigestCache(
        digestCacheFileName, records.size() + 1,
        [&records](const DigestRecordSink& sink) {
            // Hands over 3000 records where 3001 were announced, so the shortfall shows only when
            // this callback returns.
            for (const DigestRecord& record : records) {
                sink(record);
            }
        },
        10);
    ASSERT_FALSE(failed.ok());
    // Only the opening of the text, Turkish for "write error: ", is fixed here; what follows it is
    // left open.
    EXPECT_TRUE(failed.error().text.starts_with("yazma hatası: ")) << failed.error().text;
    EXPECT_EQ(test::readFile(digestCacheFileName), last);
    EXPECT_FALSE(std::filesystem::exists(std::string(digestCacheFileName) + ".new"));
}

TEST(FullCheckTest, EveryFileIsReadAsTheOperatorAsks)
{
    const std::int64_t day = 86400;
    const std::int64_t now = 1'800'000'000;
    struct Case {
        std::string name;
        std::int64_t days;
        std::optional<std::int64_t> lastFullCheck;
        DigestCacheUse::Reading reading;
    };
    using Reading = DigestCacheUse::Reading;
    // The limit is inclusive: with 7 days, a check 604800 seconds ago calls for reading
    // everything, while one 604799 seconds ago does not. A last check of 0 lies over 20000 days
    // back and so is overdue like any old one. INT64_MAX days cannot be turned into seconds in 64
    // bits, yet must still count as a very long interval and not wrap into a short or negative
    // one.
    const std::vector<Case> cases = {
        {"every pass", 0, now, Reading::Everything},
        {"every pass, a negative setting", -3, now, Reading::Everything},
        {"no cache", 7, std::nullopt, Reading::Everything},
        {"checked an hour ago", 7, now - 3600, Reading::Changed},
        {"checked just under seven days ago", 7, now - 7 * day + 1, Reading::Changed},
        {"checked seven days ago", 7, now - 7 * day, Reading::Everything},
        {"never checked whole", 7, 0, Reading::Everything},
        {"checked in the future: a wrong clock", 7, now + 2 * day, Reading::Everything},
        {"a huge setting", INT64_MAX, now - 3600, Reading::Changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readingFor(c.days, c.lastFullCheck, now), c.reading);
    }
}

} // namespace
} // namespace vorn
