// Before its first transfer a pass adds up what it will write and refuses, without asking the
// server for a file, what does not fit or what a read-only game folder cannot take; a volume
// that fills all the same ends the pass with its own text, and the next pass goes on.

#include "core/common/file_io.h"
#include "core/net/http_client.h"
#include "core/platform/disk_space.h"
#include "core/updater/pass/space_check.h"
#include "core/updater/pass/update_pass.h"
#include "core/updater/report/progress_text.h"
#include "core/updater/staging/staging.h"
#include "tests/support/digest.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/http_server.h"
#include "tests/support/own_volume.h"
#include "tests/support/pass_statuses.h"
#include "tests/support/random_bytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifdef __linux__
#include <unistd.h>
#endif

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using test::readFile;
using test::writeFile;
using Reply = HttpServer::Reply;

constexpr std::uint64_t mib = std::uint64_t{1} << 20;
constexpr std::size_t kib = 1024;

class DiskSpacePassTest : public test::GameFolderTest {
protected:
    nlohmann::json sizedEntry(const std::string& name, const std::string& path,
                              const std::string& route, const std::string& content) const
    {
        nlohmann::json entry = listEntry(name, path, route, content);
        entry["size"] = content.size();
        return entry;
    }

    Status pass(const PassOptions& options = {})
    {
        statuses.clear();
        net::HttpClient client;
        return runPass(client,
                       reportTo(nullptr,
                                [this](const std::string& text) {
                                    if (!test::isPassStageText(text)) {
                                        statuses.push_back(text);
                                    }
                                }),
                       options);
    }

    // A free-space reading that counts how often it is asked.
    FreeSpaceSource freeSpaceOf(std::uint64_t bytes)
    {
        return [this, bytes](const fs::path& folder) -> Result<std::uint64_t> {
            asked.push_back(folder);
            return bytes;
        };
    }

    // The targets answered since the answer numbered `from`.
    std::vector<std::string> answeredSince(std::size_t from) const
    {
        std::vector<std::string> targets;
        const auto answers = server.answers();
        for (std::size_t i = from; i < answers.size(); ++i) {
            targets.push_back(answers[i].target);
        }
        return targets;
    }

    std::vector<std::string> statuses;
    std::vector<fs::path> asked;
};

TEST(RoomCheckTest, TextsTellWhatIsNeededAndWhatIsFree)
{
    struct Case {
        const char* name;
        std::uint64_t needed;
        std::optional<std::uint64_t> free; // none: the volume cannot be asked
        const char* text;                  // empty: it fits
        bool asked;
    };
    const std::vector<Case> cases = {
        {"short", 3435973837, 1181116006, "yetersiz disk alanı: 3,2 GB gerekli, 1,1 GB boş", true},
        {"small units", 1536, 1000, "yetersiz disk alanı: 1,5 KB gerekli, 1000 B boş", true},
        {"exactly what is free", 5 * mib, 5 * mib, "", true},
        {"nothing to write", 0, 0, "", false},
        {"volume not known", 5 * mib, std::nullopt, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool asked = false;
        const Status room = checkRoom(
            c.needed, ".", GameFolder::Writable, [&](const fs::path&) -> Result<std::uint64_t> {
                asked = true;
                if (!c.free) {
                    return Error{"statvfs .: Function not implemented", ErrorKind::Disk};
                }
                return *c.free;
            });
        EXPECT_EQ(asked, c.asked);
        if (*c.text == '\0') {
            EXPECT_TRUE(room.ok()) << room.error().text;
        } else {
            ASSERT_FALSE(room.ok());
            EXPECT_EQ(room.error().text, c.text);
            EXPECT_EQ(room.error().kind, ErrorKind::DiskFull);
        }
    }
}

TEST(RoomCheckTest, AReadOnlyFolderIsNamedWhateverTheSizes)
{
    const fs::path here = fs::current_path();
    for (const std::uint64_t needed : {std::uint64_t{0}, mib}) {
        const Status room = checkRoom(needed, ".", GameFolder::ReadOnly, {});
        ASSERT_FALSE(room.ok());
        EXPECT_EQ(room.error().text, "oyun klasörüne yazılamıyor: " + pathToUtf8(here));
    }
}

// The needed room counts a new file and a changed one whole (the old file stays beside the
// staging copy until the rename), a kept part only for what it lacks, and neither a current file
// nor one the list gives no size for.
TEST_F(DiskSpacePassTest, ListThatDoesNotFitIsRefusedBeforeAnyFileIsAsked)
{
    const std::string current = "current";
    const std::string oldContent(100 * kib, 'o');
    const std::string changed = test::randomBytes(300 * kib, 1);
    const std::string fresh = test::randomBytes(200 * kib, 2);
    const std::string unsized = test::randomBytes(50 * kib, 3);
    const std::string half = test::randomBytes(3 * mib + 123, 4);

    // A first pass receives part of data/half.pak and loses the connection.
    Reply cut = Reply::ranged(half, "\"v1\"");
    cut.cutAfter = 2 * mib + 5;
    server.route("/half", cut);
    serveList({{"files", {sizedEntry("half", "data/half.pak", "/half", half)}}});
    ASSERT_FALSE(pass().ok());
    const auto leftovers = lookAtStaging(stagingNamesFor("data/half.pak"));
    ASSERT_TRUE(leftovers.record.has_value());
    const std::uint64_t kept = leftovers.record->bytes;
    ASSERT_GT(kept, 0U);

    writeFile("current.txt", current);
    fs::create_directories("data");
    writeFile("data/old.pak", oldContent);
    server.route("/current", Reply::text(current));
    server.route("/old", Reply::text(changed));
    server.route("/new", Reply::text(fresh));
    server.route("/unsized", Reply::text(unsized));
    server.route("/half", Reply::ranged(half, "\"v1\""));
    serveList({{"files",
                {sizedEntry("current", "current.txt", "/current", current),
                 sizedEntry("old", "data/old.pak", "/old", changed),
                 sizedEntry("new", "data/new.pak", "/new", fresh),
                 listEntry("unsized", "unsized.bin", "/unsized", unsized),
                 sizedEntry("half", "data/half.pak", "/half", half)}}});
    const std::uint64_t needed = changed.size() + fresh.size() + (half.size() - kept);

    // One byte short: nothing is fetched, and what the disk holds is as it was.
    const std::size_t before = server.answers().size();
    PassOptions options;
    options.freeSpace = freeSpaceOf(needed - 1);
    const Status refused = pass(options);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text, "yetersiz disk alanı: " + formatBytes(needed) + " gerekli, " +
                                        formatBytes(needed - 1) + " boş");
    EXPECT_EQ(refused.error().kind, ErrorKind::DiskFull);
    EXPECT_EQ(answeredSince(before), std::vector<std::string>{"/filelist.json"});
    EXPECT_EQ(asked, std::vector<fs::path>{"."});
    EXPECT_EQ(statuses, (std::vector<std::string>{"Kontrol ediliyor: current", "Güncel: current",
                                                  "Kontrol ediliyor: old"}));
    EXPECT_EQ(readFile("data/old.pak"), oldContent);
    EXPECT_FALSE(fs::exists("data/new.pak"));
    const auto after = lookAtStaging(stagingNamesFor("data/half.pak"));
    ASSERT_TRUE(after.record.has_value());
    EXPECT_EQ(after.record->bytes, kept);

    // Exactly the room needed: the pass goes on as it would without the check.
    asked.clear();
    options.freeSpace = freeSpaceOf(needed);
    const Status fits = pass(options);
    ASSERT_TRUE(fits.ok()) << fits.error().text;
    EXPECT_EQ(asked, std::vector<fs::path>{"."});
    EXPECT_EQ(readFile("data/old.pak"), changed);
    EXPECT_EQ(readFile("data/new.pak"), fresh);
    EXPECT_EQ(readFile("unsized.bin"), unsized);
    EXPECT_EQ(readFile("data/half.pak"), half);
    EXPECT_EQ(server.requests("/half").back().header("Range"),
              "bytes=" + std::to_string(kept) + "-");
}

// The volume is asked only when the pass has files of listed size to write: a pass over current
// files makes no call for it, and a list without sizes is fetched as before.
TEST_F(DiskSpacePassTest, FreeSpaceIsAskedOnlyForFilesOfListedSize)
{
    const std::string content = test::randomBytes(64 * kib, 5);
    server.route("/a", Reply::text(content));
    struct Case {
        const char* name;
        nlohmann::json entry;
        bool present; // the file is on disk before the pass
    };
    const std::vector<Case> cases = {
        {"current, with a size", sizedEntry("a", "a.pak", "/a", content), true},
        {"fetched, without a size", listEntry("a", "a.pak", "/a", content), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("a.pak");
        if (c.present) {
            writeFile("a.pak", content);
        }
        serveList({{"files", {c.entry}}});
        asked.clear();
        PassOptions options;
        options.freeSpace = freeSpaceOf(0);
        const Status status = pass(options);
        ASSERT_TRUE(status.ok()) << status.error().text;
        EXPECT_TRUE(asked.empty());
        EXPECT_EQ(readFile("a.pak"), content);
    }
}

// The transfer counts carry the whole pass's bytes when every file it fetches has a listed size:
// the total is what the room check counted, and the count grows to it.
TEST_F(DiskSpacePassTest, TransferCountsCarryTheWholePassWhenEverySizeIsListed)
{
    const std::string current = "current";
    const std::string first = test::randomBytes(200 * kib, 8);
    const std::string second = test::randomBytes(300 * kib, 9);
    writeFile("current.txt", current);
    server.route("/current", Reply::text(current));
    server.route("/first", Reply::text(first));
    server.route("/second", Reply::text(second));
    const nlohmann::json sized = {{"files",
                                   {sizedEntry("current", "current.txt", "/current", current),
                                    sizedEntry("first", "first.pak", "/first", first),
                                    sizedEntry("second", "second.pak", "/second", second)}}};
    nlohmann::json partly = sized;
    partly["files"][2].erase("size");
    struct Case {
        const char* name;
        nlohmann::json list;
        bool told;
    };
    for (const Case& c :
         {Case{"every size listed", sized, true}, Case{"one size missing", partly, false}}) {
        SCOPED_TRACE(c.name);
        fs::remove("first.pak");
        fs::remove("second.pak");
        serveList(c.list);
        std::vector<std::optional<PassBytes>> told;
        net::HttpClient client;
        const Status status = runPass(client, [&](const PassEvent& event) {
            if (event.kind == PassEvent::Kind::Transfer) {
                told.push_back(event.passBytes);
            }
        });
        ASSERT_TRUE(status.ok()) << status.error().text;
        ASSERT_FALSE(told.empty());
        std::uint64_t last = 0;
        for (const auto& bytes : told) {
            ASSERT_EQ(bytes.has_value(), c.told);
            if (bytes) {
                EXPECT_EQ(bytes->total, first.size() + second.size());
                EXPECT_GE(bytes->done, last);
                last = bytes->done;
            }
        }
        if (c.told) {
            EXPECT_EQ(told.back()->done, first.size() + second.size());
        }
    }
}

#ifdef __linux__
// Runs `scenario` in the game folder on a volume of its own: in the child, where the volume is
// mounted; the parent only starts the child and reports how it went.
// Where no volume of the test's own can be mounted, a test of a read-only folder may take one
// that its permissions close, which holds for any user but root.
enum class WithoutOwnVolume { Skip, ReadOnlyByPermissions };

template <class Scenario>
void onOwnVolume(const std::string& mountOptions, WithoutOwnVolume without,
                 const Scenario& scenario)
{
    if (const auto folder = test::ownVolume()) {
        fs::current_path(*folder);
        scenario(*folder);
        return;
    }
    const fs::path folder = fs::absolute("volume");
    fs::create_directory(folder);
    const test::OwnVolumeRun run = test::runOnOwnVolume(folder, mountOptions);
    if (run.outcome != test::OwnVolumeRun::Outcome::Unavailable) {
        EXPECT_EQ(run.outcome, test::OwnVolumeRun::Outcome::Passed) << run.output;
        return;
    }
    if (without == WithoutOwnVolume::Skip || ::geteuid() == 0) {
        GTEST_SKIP() << "no tmpfs of the test's own can be mounted here: " << run.output;
    }
    const fs::path game = fs::current_path();
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    fs::current_path(folder);
    scenario(folder);
    fs::current_path(game);
    fs::permissions(folder, fs::perms::owner_all);
}

// Another program fills the volume after the check: the pass ends with its own text, the file
// installed before stays, and once there is room the next pass goes on from what arrived, also
// when the volume filled before the first MiB of the big file was written.
TEST_F(DiskSpacePassTest, VolumeThatFillsDuringThePassEndsItAndTheNextPassGoesOn)
{
    onOwnVolume("size=6m", WithoutOwnVolume::Skip, [&](const fs::path& folder) {
        for (const std::uint64_t room : {3 * mib / 2, 3 * mib / 4}) {
            SCOPED_TRACE(std::to_string(room) + " bytes left for the big file");
            for (const auto& item : fs::directory_iterator(folder)) {
                fs::remove_all(item.path());
            }
            const std::string kept = "installed earlier";
            const std::string big = test::randomBytes(3 * mib, 6);
            writeFile("kept.txt", kept);
            server.route("/kept", Reply::text(kept));
            server.route("/big", Reply::ranged(big, "\"v1\""));
            serveList({{"files",
                        {sizedEntry("kept", "kept.txt", "/kept", kept),
                         sizedEntry("big", "big.pak", "/big", big)}}});

            PassOptions options;
            options.freeSpace = [&](const fs::path& asked) -> Result<std::uint64_t> {
                auto free = platform::freeSpaceOf(asked);
                if (free && *free > room) {
                    writeFile(folder / "filler.bin", std::string(*free - room, 'f'));
                }
                return free;
            };
            const Status full = pass(options);
            ASSERT_FALSE(full.ok());
            EXPECT_EQ(full.error().text,
                      "disk doldu (big): yer açıp güncellemeyi yeniden başlatın");
            EXPECT_EQ(full.error().kind, ErrorKind::DiskFull);
            EXPECT_EQ(readFile("kept.txt"), kept);
            EXPECT_FALSE(fs::exists("big.pak"));

            fs::remove(folder / "filler.bin");
            const Status next = pass();
            ASSERT_TRUE(next.ok()) << next.error().text;
            EXPECT_EQ(readFile("big.pak"), big);
            const auto range = server.requests("/big").back().header("Range");
            ASSERT_TRUE(range.has_value());
            EXPECT_NE(*range, "bytes=0-");
        }
    });
}

// Small files are written by helpers once their bodies are whole: a volume that fills under
// them ends the pass with the same text, at the first entry in list order that did not fit, and
// the next pass, with room, installs everything.
TEST_F(DiskSpacePassTest, VolumeThatFillsUnderTheSmallFilesWritersEndsThePass)
{
    onOwnVolume("size=6m", WithoutOwnVolume::Skip, [&](const fs::path& folder) {
        std::vector<std::string> contents;
        nlohmann::json entries = nlohmann::json::array();
        for (int i = 0; i < 12; ++i) {
            const std::string name = "s" + std::to_string(i);
            contents.push_back(test::randomBytes(40 * kib, static_cast<std::uint32_t>(i + 20)));
            server.route("/" + name, Reply::text(contents.back()));
            entries.push_back(
                sizedEntry(name, "small/" + name + ".bin", "/" + name, contents.back()));
        }
        serveList({{"files", entries}});

        PassOptions options;
        options.freeSpace = [&](const fs::path& asked) -> Result<std::uint64_t> {
            auto free = platform::freeSpaceOf(asked);
            if (free && *free > 100 * kib) {
                writeFile(folder / "filler.bin", std::string(*free - 100 * kib, 'f'));
            }
            return free;
        };
        const Status full = pass(options);
        ASSERT_FALSE(full.ok());
        EXPECT_EQ(full.error().kind, ErrorKind::DiskFull);
        const std::string& text = full.error().text;
        ASSERT_TRUE(text.starts_with("disk doldu (s")) << text;
        EXPECT_TRUE(text.ends_with("): yer açıp güncellemeyi yeniden başlatın")) << text;
        const int failed = std::stoi(text.substr(std::string("disk doldu (s").size()));
        for (int i = 0; i < 12; ++i) {
            const std::string path = "small/s" + std::to_string(i) + ".bin";
            if (i < failed) {
                EXPECT_EQ(readFile(path), contents[i]) << path;
            } else {
                EXPECT_FALSE(fs::exists(path)) << path;
            }
        }

        fs::remove(folder / "filler.bin");
        const Status next = pass();
        ASSERT_TRUE(next.ok()) << next.error().text;
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(readFile("small/s" + std::to_string(i) + ".bin"), contents[i]);
        }
    });
}

// A game folder nobody may write (mounted read-only: root too is refused) is named before the
// first request for a file; a pass with nothing to fetch there succeeds as before.
TEST_F(DiskSpacePassTest, FolderThatCannotBeWrittenIsNamedBeforeAnythingIsFetched)
{
    onOwnVolume("ro", WithoutOwnVolume::ReadOnlyByPermissions, [&](const fs::path& folder) {
        const std::string content = test::randomBytes(1024, 7);
        server.route("/a", Reply::text(content));
        nlohmann::json missingAndUnlisted = listEntry("b", "b.pak", "/b", "");
        missingAndUnlisted["sha256"] = "";
        serveList({{"files", {missingAndUnlisted, sizedEntry("a", "a.pak", "/a", content)}}});
        const Status refused = pass();
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().text, "oyun klasörüne yazılamıyor: " + pathToUtf8(folder));
        EXPECT_EQ(server.requestCount("/a"), 0);
        EXPECT_EQ(statuses, (std::vector<std::string>{"Kontrol ediliyor: b", "Güncel: b",
                                                      "Kontrol ediliyor: a"}));

        serveList({{"files", {missingAndUnlisted}}});
        const Status current = pass();
        EXPECT_TRUE(current.ok()) << current.error().text;
    });
}
#endif

} // namespace
} // namespace vorn
