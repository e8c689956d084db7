#include "core/common/file_io.h"
#include "core/launcher/config.h"
#include "core/platform/file_ops.h"
#include "core/updater/hashing/digest_cache.h"
#include "core/updater/hashing/file_digest.h"
#include "core/updater/pass/update_pass.h"
#include "tests/support/digest.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/http_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::digestOf;
using test::readFile;
using test::writeFile;
using Reply = test::HttpServer::Reply;

// Of the same length: some changes keep the size.
const std::string listed = "listed content of the pack";
const std::string other = "other content, same length";

std::int64_t secondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The files a batch was given, as paths.
std::vector<fs::path> pathsOf(const std::vector<std::string_view>& files)
{
    std::vector<fs::path> paths;
    paths.reserve(files.size());
    for (const std::string_view file : files) {
        paths.push_back(pathFromUtf8(file));
    }
    return paths;
}

class DigestCachePassTest : public test::GameFolderTest {
protected:
    // How the cache's own time stands to its records'.
    enum class Dating {
        AsNew,       // written now, just after the files it describes
        MinuteAhead, // as if written long after them: no record is too new to trust
    };

    void SetUp() override
    {
        GameFolderTest::SetUp();
        server.route("/a.pak", Reply::text(listed));
        serveList({{"files", {listEntry("Paket", "a.pak", "/a.pak", listed)}}});
    }

    // A cache that says the files are, as they are now, of the given contents' digests.
    static void cacheSays(const std::vector<std::pair<std::string, std::string>>& files,
                          std::int64_t lastFullCheck, Dating dating)
    {
        std::vector<DigestRecord> records;
        for (const auto& [path, content] : files) {
            const auto stamp = platform::identityAt(path);
            ASSERT_TRUE(stamp);
            records.push_back({path, *stamp, *digestFromHex(digestOf(content))});
        }
        ASSERT_TRUE(writeDigestCache(digestCacheFileName, records, lastFullCheck).ok());
        if (dating == Dating::MinuteAhead) {
            fs::last_write_time(digestCacheFileName, fs::file_time_type::clock::now() + 60s);
        }
    }

    // Waits until the file system's clock has moved past the change time of `path`, so that a
    // change made now is told apart from the state recorded (within one step of its clock, only
    // the cache's own time does that: see ARecordAsNewAsTheCacheIsNotTrusted).
    static void letTheClockTick(const fs::path& path)
    {
        const auto recorded = platform::identityAt(path);
        ASSERT_TRUE(recorded);
        for (int i = 0; i < 1'000'000; ++i) {
            writeFile("tick", std::to_string(i));
            if (platform::identityAt("tick")->changed > recorded->changed) {
                fs::remove("tick");
                return;
            }
        }
        FAIL() << "the file system's clock did not move";
    }

    static Status pass(const PassOptions& options = {})
    {
        net::HttpClient client;
        return runPass(client, {}, options);
    }
};

TEST_F(DigestCachePassTest, ATrustedRecordStandsInForReadingUnlessEveryFileIsToBeRead)
{
    struct Case {
        std::string name;
        std::int64_t fullCheckDays;
        std::int64_t lastFullCheck;
        Dating dating;
        bool read; // the file was read (so found current), not taken from the cache
    };
    const std::int64_t now = secondsNow();
    const std::vector<Case> cases = {
        {"a trusted record", 7, now, Dating::MinuteAhead, false},
        {"a record as new as the cache", 7, now, Dating::AsNew, true},
        {"every file read at every pass", 0, now, Dating::MinuteAhead, true},
        {"the full check is due", 7, now - std::int64_t{8} * 86400, Dating::MinuteAhead, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure([&](LauncherConfig& config) { config.Features.FullCheckDays = c.fullCheckDays; });
        writeFile("a.pak", listed);
        // The cache lies: a file it is trusted for is taken to differ and is fetched.
        cacheSays({{"a.pak", other}}, c.lastFullCheck, c.dating);
        const int before = server.requestCount("/a.pak");

        const Status outcome = pass();

        ASSERT_TRUE(outcome.ok()) << outcome.error().text;
        EXPECT_EQ(server.requestCount("/a.pak") - before, c.read ? 0 : 1);
        EXPECT_EQ(readFile("a.pak"), listed);
        // Either way the cache now holds the truth.
        const auto record = DigestCache::read(digestCacheFileName).find("a.pak");
        ASSERT_TRUE(record);
        EXPECT_EQ(hexDigits(record->digest), digestOf(listed));
        // A pass that read every file notes when; the others keep the last such pass's time.
        const auto lastFullCheck = DigestCache::read(digestCacheFileName).lastFullCheck();
        ASSERT_TRUE(lastFullCheck);
        if (c.fullCheckDays <= 0 || c.lastFullCheck < now) {
            EXPECT_GE(*lastFullCheck, now);
        } else {
            EXPECT_EQ(*lastFullCheck, c.lastFullCheck);
        }
    }
}

TEST_F(DigestCachePassTest, EveryChangeOfAFileIsNoticed)
{
    fs::create_directories("../elsewhere");
    const auto setBack = [](const fs::path& path, fs::file_time_type time) {
        fs::last_write_time(path, time);
    };
    struct Case {
        std::string name;
        std::function<void(fs::file_time_type written)> change;
        bool fetched;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](fs::file_time_type) {}, false},
        {"written in place, same size",
         [](fs::file_time_type) {
             std::FILE* file = openFile(std::string("a.pak"), "r+b");
             std::fwrite(other.data(), 1, other.size(), file);
             std::fclose(file);
         },
         true},
        {"written in place, write time set back",
         [&](fs::file_time_type written) {
             std::FILE* file = openFile(std::string("a.pak"), "r+b");
             std::fwrite(other.data(), 1, other.size(), file);
             std::fclose(file);
             setBack("a.pak", written);
         },
         true},
        {"cut and written again, write time set back",
         [&](fs::file_time_type written) {
             fs::resize_file("a.pak", 0);
             writeFile("a.pak", other);
             setBack("a.pak", written);
         },
         true},
        {"replaced by a rename, write time set back",
         [&](fs::file_time_type written) {
             writeFile("new.pak", other);
             setBack("new.pak", written);
             fs::rename("new.pak", "a.pak");
         },
         true},
        {"copied in from another folder with its times",
         [&](fs::file_time_type written) {
             writeFile("../elsewhere/a.pak", other);
             setBack("../elsewhere/a.pak", written);
             fs::remove("a.pak");
             fs::copy_file("../elsewhere/a.pak", "a.pak");
             setBack("a.pak", written);
         },
         true},
        {"only its write time set back",
         [&](fs::file_time_type written) { setBack("a.pak", written - 1h); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("a.pak", listed);
        const fs::file_time_type written = fs::last_write_time("a.pak");
        cacheSays({{"a.pak", listed}}, secondsNow(), Dating::MinuteAhead);
        letTheClockTick("a.pak");
        c.change(written);
        const int before = server.requestCount("/a.pak");

        const Status outcome = pass();

        ASSERT_TRUE(outcome.ok()) << outcome.error().text;
        EXPECT_EQ(server.requestCount("/a.pak") - before, c.fetched ? 1 : 0);
        EXPECT_EQ(readFile("a.pak"), listed);
    }
}

TEST_F(DigestCachePassTest, ADamagedForeignOrMisplacedCacheMeansReadingEverything)
{
    const auto validCache = [] {
        cacheSays({{"a.pak", other}}, secondsNow(), Dating::MinuteAhead);
        return readFile(digestCacheFileName);
    };
    struct Case {
        std::string name;
        std::function<void()> make;
    };
    std::vector<Case> cases = {
        {"not a cache", [] { writeFile(digestCacheFileName, "VORNDGST and then rubbish"); }},
        {"cut short",
         [&] {
             const std::string bytes = validCache();
             writeFile(digestCacheFileName, bytes.substr(0, bytes.size() - 10));
         }},
        {"a byte changed",
         [&] {
             std::string bytes = validCache();
             bytes[bytes.size() / 2] ^= 0x20;
             writeFile(digestCacheFileName, bytes);
         }},
        {"from another computer",
         [] {
             auto stamp = *platform::identityAt("a.pak");
             stamp.volume ^= 0x5a5a;
             ASSERT_TRUE(writeDigestCache(digestCacheFileName,
                                          {{"a.pak", stamp, *digestFromHex(digestOf(other))}},
                                          secondsNow())
                             .ok());
         }},
        {"a folder in its place", [] { fs::create_directories(digestCacheFileName); }},
    };
#ifndef _WIN32
    cases.push_back({"links in its place and at its temporary name", [] {
                         writeFile("../outside", "not the launcher's");
                         fs::create_symlink("../outside", digestCacheFileName);
                         fs::create_symlink("../outside",
                                            std::string(digestCacheFileName) + ".new");
                     }});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(digestCacheFileName);
        writeFile("a.pak", listed);
        c.make();
        const int before = server.requestCount("/a.pak");

        const Status outcome = pass();

        ASSERT_TRUE(outcome.ok()) << outcome.error().text;
        EXPECT_EQ(server.requestCount("/a.pak"), before) << "a current file was fetched";
        EXPECT_EQ(readFile("a.pak"), listed);
        if (!fs::is_directory(digestCacheFileName)) {
            const auto record = DigestCache::read(digestCacheFileName).find("a.pak");
            ASSERT_TRUE(record) << "the cache was not made anew";
            EXPECT_EQ(hexDigits(record->digest), digestOf(listed));
        }
        if (fs::exists("../outside")) {
            EXPECT_EQ(readFile("../outside"), "not the launcher's");
        }
    }
}

// A cache longer than the pieces it is read in vouches for every file it records, one listed
// twice too; one found damaged only at its end vouches for none of the records read before.
TEST_F(DigestCachePassTest, ALongCacheVouchesForEveryRecordUnlessItsEndIsDamaged)
{
    const std::string folder = "data/" + std::string(80, 'd') + "/";
    nlohmann::json entries = nlohmann::json::array();
    std::vector<std::pair<std::string, std::string>> lies;
    for (int i = 0; i < 800; ++i) {
        const std::string name = std::to_string(i) + ".pak";
        server.route("/" + name, Reply::text(listed));
        entries.push_back(listEntry(name, folder + name, "/" + name, listed));
        lies.emplace_back(folder + name, other);
    }
    entries.push_back(listEntry("again", folder + "0.pak", "/0.pak", listed));
    serveList({{"files", entries}});
    enum class End { Intact, Damaged };
    for (const End end : {End::Intact, End::Damaged}) {
        SCOPED_TRACE(end == End::Intact ? "intact" : "damaged at its end");
        for (const auto& [path, content] : lies) {
            writeFile(path, listed);
        }
        // The cache lies: each file it is trusted for is taken to differ and is fetched.
        cacheSays(lies, secondsNow(), Dating::MinuteAhead);
        ASSERT_GT(fs::file_size(digestCacheFileName), std::uintmax_t{2} << 16);
        if (end == End::Damaged) {
            std::string bytes = readFile(digestCacheFileName);
            bytes.back() ^= 0x01;
            const auto time = fs::last_write_time(digestCacheFileName);
            writeFile(digestCacheFileName, bytes);
            fs::last_write_time(digestCacheFileName, time);
        }
        std::vector<int> before;
        before.reserve(800);
        for (int i = 0; i < 800; ++i) {
            before.push_back(server.requestCount("/" + std::to_string(i) + ".pak"));
        }

        const Status outcome = pass();

        ASSERT_TRUE(outcome.ok()) << outcome.error().text;
        const int fetchedEach = end == End::Intact ? 1 : 0;
        for (int i = 0; i < 800; ++i) {
            const std::string name = std::to_string(i) + ".pak";
            // The entry listed twice finds the file fetched at its first turn current.
            EXPECT_EQ(server.requestCount("/" + name) - before[static_cast<std::size_t>(i)],
                      fetchedEach)
                << name;
            EXPECT_EQ(readFile(folder + name), listed);
        }
    }
}

// A pass that fails at its first entry carries the last cache's records of the entries it did
// not come to, unless that cache was found damaged at its end: then none of them.
TEST_F(DigestCachePassTest, AFailedPassCarriesNoRecordOfALongCacheDamagedAtItsEnd)
{
    server.route("/missing.pak", Reply::withStatus(404, "Not Found"));
    const std::string folder = "data/" + std::string(80, 'd') + "/";
    nlohmann::json entries =
        nlohmann::json::array({listEntry("M", "missing.pak", "/missing.pak", "m")});
    std::vector<std::pair<std::string, std::string>> lies;
    for (int i = 0; i < 800; ++i) {
        const std::string name = std::to_string(i) + ".pak";
        entries.push_back(listEntry(name, folder + name, "/" + name, listed));
        lies.emplace_back(folder + name, other);
    }
    serveList({{"files", entries}});
    enum class End { Intact, Damaged };
    for (const End end : {End::Intact, End::Damaged}) {
        SCOPED_TRACE(end == End::Intact ? "intact" : "damaged at its end");
        for (const auto& [path, content] : lies) {
            writeFile(path, listed);
        }
        cacheSays(lies, secondsNow(), Dating::MinuteAhead);
        if (end == End::Damaged) {
            std::string bytes = readFile(digestCacheFileName);
            bytes.back() ^= 0x01;
            const auto time = fs::last_write_time(digestCacheFileName);
            writeFile(digestCacheFileName, bytes);
            fs::last_write_time(digestCacheFileName, time);
        }

        ASSERT_FALSE(pass().ok());

        // Whatever the pass read ahead is recorded as it is; the lies come only from the cache.
        const auto lying = [](const DigestCache& cache) {
            const std::vector<DigestRecord> records = cache.records();
            return std::count_if(records.begin(), records.end(), [](const DigestRecord& record) {
                return hexDigits(record.digest) == digestOf(other);
            });
        };
        const DigestCache cache = DigestCache::read(digestCacheFileName);
        if (end == End::Intact) {
            EXPECT_GT(lying(cache), 0);
        } else {
            EXPECT_EQ(lying(cache), 0);
        }
    }
}

TEST_F(DigestCachePassTest, AFailedPassKeepsTheRecordsItVouchedWith)
{
    server.route("/b.pak", Reply::withStatus(404, "Not Found"));
    serveList({{"files",
                {listEntry("Paket", "a.pak", "/a.pak", listed),
                 listEntry("B", "b.pak", "/b.pak", "b")}}});
    writeFile("a.pak", listed);
    cacheSays({{"a.pak", listed}}, secondsNow(), Dating::MinuteAhead);

    const Status outcome = pass();

    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(server.requestCount("/a.pak"), 0);
    const DigestCache cache = DigestCache::read(digestCacheFileName);
    const auto vouched = cache.find("a.pak");
    ASSERT_TRUE(vouched) << "the record the pass vouched with was dropped";
    EXPECT_EQ(hexDigits(vouched->digest), digestOf(listed));
    EXPECT_EQ(vouched->stamp, platform::identityAt("a.pak"));
    EXPECT_FALSE(cache.find("b.pak"));
}

TEST_F(DigestCachePassTest, WhatAPassWroteOrReadIsOnDiskBeforeTheCacheVouchesForIt)
{
    server.route("/b.pak", Reply::text("current b"));
    server.route("/c.pak", Reply::text("new c"));
    serveList({{"files",
                {listEntry("B", "b.pak", "/b.pak", "current b"),
                 listEntry("C", "data/c.pak", "/c.pak", "new c")}}});
    writeFile("b.pak", "current b");
    std::vector<std::vector<fs::path>> batches;
    bool cacheAtFlush = false;
    PassOptions options;
    options.flushBatch =
        [&](const fs::path&,
            const std::vector<std::string_view>& files) -> Result<std::vector<fs::path>> {
        batches.push_back(pathsOf(files));
        cacheAtFlush = fs::exists(digestCacheFileName);
        return std::vector<fs::path>{};
    };

    ASSERT_TRUE(pass(options).ok());

    ASSERT_EQ(batches.size(), 1U);
    EXPECT_EQ(batches[0], (std::vector<fs::path>{"b.pak", "data/c.pak"}));
    EXPECT_FALSE(cacheAtFlush);
    const DigestCache cache = DigestCache::read(digestCacheFileName);
    for (const auto& [path, content] :
         {std::pair<std::string, std::string>{"b.pak", "current b"}, {"data/c.pak", "new c"}}) {
        SCOPED_TRACE(path);
        const auto record = cache.find(path);
        ASSERT_TRUE(record);
        EXPECT_EQ(hexDigits(record->digest), digestOf(content));
        EXPECT_EQ(record->stamp, platform::identityAt(path));
    }

    // Later, with every file vouched for, there is nothing to flush or to write again.
    fs::last_write_time(digestCacheFileName, fs::file_time_type::clock::now() + 60s);
    const auto cacheBefore = platform::identityAt(digestCacheFileName);
    batches.clear();
    ASSERT_TRUE(pass(options).ok());
    EXPECT_TRUE(batches.empty());
    EXPECT_EQ(platform::identityAt(digestCacheFileName), cacheBefore);
    EXPECT_EQ(server.requestCount("/c.pak"), 1);

    // A batch that fails fails the pass, and no cache vouches for what it could not flush.
    fs::remove(digestCacheFileName);
    fs::remove("data/c.pak");
    options.flushBatch = [](const fs::path&,
                            const std::vector<std::string_view>&) -> Result<std::vector<fs::path>> {
        return Error{"syncfs .: Input/output error"};
    };
    const Status failed = pass(options);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text, "yazma hatası: syncfs .: Input/output error");
    EXPECT_EQ(failed.error().kind, ErrorKind::Disk);
    EXPECT_FALSE(fs::exists(digestCacheFileName));
}

TEST_F(DigestCachePassTest, AFileTheBatchCouldNotFlushIsNotVouchedFor)
{
    server.route("/c.pak", Reply::text("new c"));
    serveList({{"files",
                {listEntry("Paket", "a.pak", "/a.pak", listed),
                 listEntry("C", "c.pak", "/c.pak", "new c")}}});
    writeFile("a.pak", listed);
    PassOptions options;
    // As Windows passes over a file it cannot open for writing (read-only, or held open).
    options.flushBatch = [](const fs::path&,
                            const std::vector<std::string_view>&) -> Result<std::vector<fs::path>> {
        return std::vector<fs::path>{"c.pak"};
    };

    ASSERT_TRUE(pass(options).ok());

    const DigestCache cache = DigestCache::read(digestCacheFileName);
    EXPECT_TRUE(cache.find("a.pak"));
    EXPECT_FALSE(cache.find("c.pak"));
    EXPECT_EQ(readFile("c.pak"), "new c");
}

// A torn game file is fetched again at the next start; a torn launcher cannot start to do so. Its
// own files are put on disk before they replace the running ones, not left to the batch.
TEST_F(DigestCachePassTest, TheLaunchersOwnFilesAreNotLeftToTheBatch)
{
    writeFile("bin/launcher.dll", "old launcher");
    server.route("/dll", Reply::text("new launcher"));
    server.route("/map", Reply::text("new map"));
    serveList({{"files",
                {listEntry("map", "data/map.pak", "/map", "new map"),
                 listEntry("dll", "bin/launcher.dll", "/dll", "new launcher")}}});
    const fs::path root = fs::current_path();
    std::vector<fs::path> batch;
    PassOptions options;
    options.programFiles = [&] { return std::vector<fs::path>{root / "bin" / "launcher.dll"}; };
    options.flushBatch =
        [&](const fs::path&,
            const std::vector<std::string_view>& files) -> Result<std::vector<fs::path>> {
        batch = pathsOf(files);
        // The launcher's file was on disk when it replaced the old one: nothing is left to do.
        return std::vector<fs::path>{};
    };

    ASSERT_TRUE(pass(options).ok());

    EXPECT_EQ(readFile("bin/launcher.dll"), "new launcher");
    EXPECT_EQ(readFile("data/map.pak"), "new map");
    EXPECT_EQ(batch, std::vector<fs::path>{"data/map.pak"});
    EXPECT_TRUE(DigestCache::read(digestCacheFileName).find("bin/launcher.dll"));
}

// The disk's writing of each installed game file is started as the pass goes on, so the batch
// flush finds little left to wait for: every one of them is handed on before that flush begins,
// none after it, and never the launcher's own file, which is flushed before its rename. A file
// the pass only read is the batch's alone.
TEST_F(DigestCachePassTest, EveryInstalledGameFileIsWrittenBackBeforeTheBatch)
{
    writeFile("bin/launcher.dll", "old launcher");
    writeFile("b.pak", "current b");
    server.route("/dll", Reply::text("new launcher"));
    server.route("/c", Reply::text("new c"));
    server.route("/d", Reply::text("new d"));
    serveList({{"files",
                {listEntry("B", "b.pak", "/b.pak", "current b"),
                 listEntry("C", "data/c.pak", "/c", "new c"),
                 listEntry("dll", "bin/launcher.dll", "/dll", "new launcher"),
                 listEntry("D", "data/sub/d.pak", "/d", "new d")}}});
    const fs::path root = fs::current_path();
    std::mutex mutex; // guards `started`, which the pass's helper thread adds to
    std::vector<fs::path> started;
    std::vector<fs::path> startedAtFlush;
    std::vector<fs::path> batch;
    PassOptions options;
    options.programFiles = [&] { return std::vector<fs::path>{root / "bin" / "launcher.dll"}; };
    options.startWriteback = [&](const fs::path& file) {
        const std::lock_guard lock(mutex);
        started.push_back(file);
    };
    options.flushBatch =
        [&](const fs::path&,
            const std::vector<std::string_view>& files) -> Result<std::vector<fs::path>> {
        const std::lock_guard lock(mutex);
        startedAtFlush = started;
        batch = pathsOf(files);
        return std::vector<fs::path>{};
    };

    ASSERT_TRUE(pass(options).ok());

    const std::vector<fs::path> installed = {"data/c.pak", "data/sub/d.pak"};
    EXPECT_EQ(startedAtFlush, installed);
    const std::lock_guard lock(mutex);
    EXPECT_EQ(started, installed);
    EXPECT_EQ(batch, (std::vector<fs::path>{"b.pak", "data/c.pak", "data/sub/d.pak"}));
    EXPECT_EQ(readFile("data/sub/d.pak"), "new d");
}

} // namespace
} // namespace vorn
