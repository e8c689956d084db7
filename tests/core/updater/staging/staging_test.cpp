#include "core/common/file_io.h"
#include "core/updater/hashing/file_digest.h"
#include "core/updater/hashing/hashing_writer.h"
#include "core/updater/install/install.h"
#include "core/updater/staging/staging.h"
#include "tests/support/digest.h"
#include "tests/support/random_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorn {
namespace {

const ResumeRecord sample{"haritalar/şehir.pak", "https://example.com/r/şehir.pak?v=2", "ab12",
                          "\"5f2a-1c\"", 1048576};

TEST(ResumeRecordTest, ReadsBackWhatItWrote)
{
    for (const std::uint64_t bytes : {std::uint64_t{1}, std::uint64_t{1048576}, UINT64_MAX}) {
        SCOPED_TRACE(bytes);
        ResumeRecord record = sample;
        record.bytes = bytes;
        const auto text = formatResumeRecord(record);
        ASSERT_TRUE(text.has_value());
        // Rewritten in place as a transfer goes on, so its length never changes.
        EXPECT_EQ(text->size(), formatResumeRecord(sample)->size());
        const auto back = parseResumeRecord(*text);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->path, record.path);
        EXPECT_EQ(back->url, record.url);
        EXPECT_EQ(back->sha256, record.sha256);
        EXPECT_EQ(back->validator, record.validator);
        EXPECT_EQ(back->bytes, bytes);
    }
    // A server that sends neither ETag nor Last-Modified: the record has no validator.
    ResumeRecord plain = sample;
    plain.validator.clear();
    const auto plainText = formatResumeRecord(plain);
    ASSERT_TRUE(plainText.has_value());
    EXPECT_NE(plainText->find("\nvalidator \nbytes "), std::string::npos);
    ASSERT_TRUE(parseResumeRecord(*plainText).has_value());
    EXPECT_EQ(parseResumeRecord(*plainText)->validator, "");
    EXPECT_EQ(*formatResumeRecord(sample),
              "vorn-resume 1\npath haritalar/şehir.pak\nurl https://example.com/r/şehir.pak?v=2\n"
              "sha256 ab12\nvalidator \"5f2a-1c\"\nbytes 00000000000001048576\n");
}

TEST(ResumeRecordTest, FieldsThatALineCannotHoldMakeNoRecord)
{
    struct Case {
        std::string name;
        void (*change)(ResumeRecord&);
    };
    const std::vector<Case> cases = {
        {"line break in the path", [](ResumeRecord& r) { r.path += "\nbytes 1"; }},
        {"carriage return in the address", [](ResumeRecord& r) { r.url += "\r"; }},
        {"tab in the digest", [](ResumeRecord& r) { r.sha256 += "\t"; }},
        {"validator beyond ASCII", [](ResumeRecord& r) { r.validator = "\"ş\""; }},
        {"too long an address", [](ResumeRecord& r) { r.url.append(maxResumeRecordSize, 'a'); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResumeRecord record = sample;
        c.change(record);
        EXPECT_FALSE(formatResumeRecord(record).has_value());
    }
}

TEST(ResumeRecordTest, AnythingButTheExactFormatIsNoRecord)
{
    const std::string valid = *formatResumeRecord(sample);
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = valid;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    for (const std::string& text : {
             std::string(),
             std::string("garbage"),
             valid.substr(0, valid.size() - 1),
             valid + "\n",
             valid + valid,
             replaced("vorn-resume 1", "vorn-resume 2"),
             replaced("path ", "Path "),
             replaced("bytes 0000", "bytes 000"),
             replaced("bytes 0000", "bytes +000"),
             replaced("bytes 0000", "bytes -000"),
             replaced("bytes 00000000000001048576", "bytes 99999999999999999999"),
             replaced("\nsha256", "\r\nsha256"),
             replaced("validator \"5f2a-1c\"\nbytes", "bytes"),
             replaced("path haritalar", std::string("path h\0aritalar", 15)),
         }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseResumeRecord(text).has_value());
    }
}

TEST(StagingNamesTest, DerivedFromTheTargetAndBesideIt)
{
    const StagingNames names = stagingNamesFor("data/maps/a.pak");
    EXPECT_EQ(names.part.parent_path(), "data/maps");
    EXPECT_EQ(names.record.parent_path(), "data/maps");
    EXPECT_EQ(names.patch.parent_path(), "data/maps");
    EXPECT_TRUE(isStagingFileName(names.part.filename().string()));
    EXPECT_TRUE(isStagingFileName(names.record.filename().string()));
    EXPECT_TRUE(isStagingFileName(names.patch.filename().string()));
    EXPECT_EQ(names.part.stem(), names.record.stem());
    EXPECT_EQ(names.part.stem(), names.patch.stem());
    EXPECT_EQ(stagingNamesFor("data/maps/a.pak").part, names.part);
    EXPECT_NE(stagingNamesFor("data/maps/b.pak").part, names.part);
    EXPECT_EQ(stagingNamesFor("a.pak").part.parent_path(), "");
}

TEST(StagingNamesTest, WhatCountsAsAStagingFile)
{
    struct Case {
        std::string name;
        bool staging;
    };
    const std::vector<Case> cases = {
        {".vorn-0123456789ab.part", true},    {".vorn-0123456789ab.resume", true},
        {".vorn-0123456789AB.part", false},   {".vorn-0123456789ab.json", false},
        {".vorn-0123456789a.part", false},    {".vorn-0123456789abc.part", false},
        {".vorn-0123456789ab.part.x", false}, {"vorn-0123456789ab.part", false},
        {".vorn-0123456789ag.resume", false}, {".vorn-.part", false},
        {".vorn-0123456789ab.old", true},     {".vorn-0123456789ab.old.exe", false},
        {".vorn-0123456789ab.patch", true},   {".vorn-0123456789ab.patches", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isStagingFileName(c.name), c.staging);
    }
}

TEST(StagingNamesTest, OnlyAStrongValidatorIsKept)
{
    struct Case {
        std::optional<std::string> etag;
        std::optional<std::string> lastModified;
        std::string validator;
    };
    const std::string date = "Wed, 16 Dec 2026 10:00:00 GMT";
    const std::vector<Case> cases = {
        {"\"abc\"", date, "\"abc\""},     {"W/\"abc\"", date, date},
        {"W/\"abc\"", std::nullopt, ""},  {std::nullopt, date, date},
        {std::nullopt, std::nullopt, ""}, {"\"a\x01\"", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.etag.value_or("-"));
        EXPECT_EQ(strongValidator(c.etag, c.lastModified), c.validator);
    }
}

// A kept part continued in append mode while something else also appends to it (a second
// launcher of old): the digest covers only this writer's bytes, so the file must be refused
// rather than renamed into place.
using FinishStagingFileTest = test::TempDirTest;

TEST_F(FinishStagingFileTest, BytesAnotherWriterAddedAreAnError)
{
    for (const bool intruder : {false, true}) {
        SCOPED_TRACE(intruder ? "another writer appended" : "alone");
        test::writeFile("x.part", "kept ");
        std::FILE* file = openFile(std::string("x.part"), "a+b");
        ASSERT_NE(file, nullptr);
        HashingWriter writer(file, "x");
        ASSERT_TRUE(writer.hashExisting(5));
        ASSERT_TRUE(writer.append("and new"));
        if (intruder) {
            std::FILE* other = openFile(std::string("x.part"), "ab");
            ASSERT_NE(other, nullptr);
            std::fputs("INTRUDER", other);
            std::fclose(other);
        }
        const auto digest = finishStagingFile(writer, file, "x", DiskFlush::Later);
        if (file != nullptr) {
            std::fclose(file);
        }
        if (intruder) {
            ASSERT_FALSE(digest.ok());
            EXPECT_EQ(digest.error().kind, ErrorKind::Disk);
            EXPECT_TRUE(digest.error().text.starts_with("yazma hatası: x: "))
                << digest.error().text;
        } else {
            ASSERT_TRUE(digest.ok()) << digest.error().text;
            EXPECT_EQ(*digest, test::digestOf("kept and new"));
        }
    }
}

using HashingWriterTest = test::TempDirTest;

// Bodies around the sizes where the writer changes its ways (its small first block, a whole
// block, the helper thread) and pieces of several sizes, after a kept part or none: the file
// holds the kept part and the body, and the digest covers both.
TEST_F(HashingWriterTest, FileAndDigestHoldEveryByteWhateverTheSizes)
{
    constexpr std::size_t kib = 1024;
    const std::vector<std::size_t> bodySizes = {
        1, 64 * kib - 1, 64 * kib, 64 * kib + 1, kib * 1024, kib * 1024 + 1, 5 * kib * 1024 + 3};
    const std::vector<std::size_t> pieceSizes = {1000, 64 * kib, 300 * kib};
    for (const std::string& kept : {std::string(), std::string("kept part")}) {
        for (const std::size_t bodySize : bodySizes) {
            for (const std::size_t pieceSize : pieceSizes) {
                SCOPED_TRACE(std::to_string(kept.size()) + " kept, body " +
                             std::to_string(bodySize) + " in pieces of " +
                             std::to_string(pieceSize));
                const std::string body = test::randomBytes(bodySize, 7);
                test::writeFile("x.part", kept);
                std::FILE* file = openFile(std::string("x.part"), "r+b");
                ASSERT_NE(file, nullptr);
                HashingWriter writer(file, "x");
                ASSERT_TRUE(writer.hashExisting(kept.size()));
                for (std::size_t at = 0; at < body.size(); at += pieceSize) {
                    ASSERT_TRUE(writer.append(std::string_view(body).substr(at, pieceSize)));
                }
                const auto digest = finishStagingFile(writer, file, "x", DiskFlush::Later);
                if (file != nullptr) {
                    std::fclose(file);
                }
                ASSERT_TRUE(digest.ok()) << digest.error().text;
                EXPECT_EQ(*digest, test::digestOf(kept + body));
                EXPECT_TRUE(test::readFile("x.part") == kept + body);
            }
        }
    }
}

// The update window runs each pass on a thread of its own, which ends with the pass: writers and
// digests on threads that end, one after another, leave nothing of theirs behind that breaks the
// threads' end or the next thread's writing.
TEST_F(HashingWriterTest, WritersOnThreadsThatEndLeaveNothingBehind)
{
    const std::string body = test::randomBytes(std::size_t{3} << 20, 11);
    test::writeFile("whole", body);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::optional<Result<std::string>> written;
        std::optional<std::array<unsigned char, 32>> read;
        std::thread pass([&] {
            std::FILE* file = openFile(std::string("x.part"), "wb");
            ASSERT_NE(file, nullptr);
            {
                HashingWriter writer(file, "x");
                for (std::size_t at = 0; at < body.size(); at += 100000) {
                    ASSERT_TRUE(writer.append(std::string_view(body).substr(at, 100000)));
                }
                written = writer.finish();
            }
            std::fclose(file);
            read = computeFileDigest("whole");
        });
        pass.join();
        ASSERT_TRUE(written && written->ok());
        EXPECT_EQ(**written, test::digestOf(body));
        ASSERT_TRUE(read);
        EXPECT_EQ(hexDigits(*read), test::digestOf(body));
        EXPECT_TRUE(test::readFile("x.part") == body);
    }
}

// A write that fails is reported whether the receiving thread wrote the block or the helper did
// (a body past its first block): by a later append or by finish, with the system's error, and no
// byte is counted as written.
TEST_F(HashingWriterTest, AFailedWriteIsReportedWhoeverWroteTheBlock)
{
    constexpr std::size_t kib = 1024;
    for (const std::size_t bodySize : {std::size_t{1000}, 5 * kib * kib + 3}) {
        SCOPED_TRACE(bodySize);
        test::writeFile("x.part", "");
        // A stream opened for reading only refuses every write.
        std::FILE* file = openFile(std::string("x.part"), "rb");
        ASSERT_NE(file, nullptr);
        const std::string body = test::randomBytes(bodySize, 3);
        {
            HashingWriter writer(file, "x");
            bool refused = false;
            for (std::size_t at = 0; at < body.size() && !refused; at += 64 * kib) {
                refused = !writer.append(std::string_view(body).substr(at, 64 * kib));
            }
            const auto digest = writer.finish();
            ASSERT_FALSE(digest.ok());
            EXPECT_EQ(digest.error().kind, ErrorKind::Disk);
            EXPECT_TRUE(digest.error().text.starts_with("write x: ")) << digest.error().text;
            EXPECT_EQ(writer.writeError(), digest.error().text);
            EXPECT_EQ(writer.size(), 0u);
        }
        std::fclose(file);
        EXPECT_EQ(test::readFile("x.part"), "");
    }
}

// Many bodies received at once (an HTTP/2 pass) share one budget of whole blocks: the writers that
// find it spent go on in their small block, and every file and digest is still right.
TEST_F(HashingWriterTest, ManyWritersAtOnceStayWithinTheBlockBudget)
{
    constexpr std::size_t writers = 48;
    constexpr std::size_t bodySize = std::size_t{3} * 1024 * 1024 + 17;
    constexpr std::size_t pieceSize = std::size_t{256} * 1024;
    constexpr std::size_t budget = std::size_t{8} * 1024 * 1024;
    ASSERT_EQ(HashingWriter::blockBytesInUse(), 0u);
    std::vector<std::string> bodies;
    std::vector<std::FILE*> files;
    std::vector<std::unique_ptr<HashingWriter>> open;
    for (std::size_t i = 0; i < writers; ++i) {
        bodies.push_back(test::randomBytes(bodySize, static_cast<unsigned>(i)));
        files.push_back(openFile("f" + std::to_string(i), "w+b"));
        ASSERT_NE(files.back(), nullptr);
        open.push_back(std::make_unique<HashingWriter>(files.back(), "f" + std::to_string(i)));
    }
    std::size_t mostInUse = 0;
    for (std::size_t at = 0; at < bodySize; at += pieceSize) {
        for (std::size_t i = 0; i < writers; ++i) {
            ASSERT_TRUE(open[i]->append(std::string_view(bodies[i]).substr(at, pieceSize)));
            mostInUse = std::max(mostInUse, HashingWriter::blockBytesInUse());
        }
    }
    EXPECT_LE(mostInUse, budget);
    // Some writers did get whole blocks and their helpers.
    EXPECT_GT(mostInUse, 0u);
    for (std::size_t i = 0; i < writers; ++i) {
        SCOPED_TRACE(i);
        const auto digest = finishStagingFile(*open[i], files[i], "f" + std::to_string(i));
        ASSERT_TRUE(digest.ok()) << digest.error().text;
        EXPECT_EQ(*digest, test::digestOf(bodies[i]));
        EXPECT_TRUE(test::readFile("f" + std::to_string(i)) == bodies[i]);
    }
    open.clear();
    EXPECT_EQ(HashingWriter::blockBytesInUse(), 0u);
}

} // namespace
} // namespace vorn
