#include "core/common/file_io.h"
#include "core/platform/process.h"
#include "core/updater/install/running_program.h"
#include "core/updater/pass/update_pass.h"
#include "tests/support/fake_game.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/held_file.h"
#include "tests/support/http_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using Reply = HttpServer::Reply;

#ifdef _WIN32
constexpr bool onWindows = true;
#else
constexpr bool onWindows = false;
#endif

class FileInUseTest : public test::GameFolderTest {
protected:
    static std::string contentOf(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static void write(const fs::path& path, const std::string& content)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }

    // The files set aside in `folder` ("<.vorn-<12 hex>.old").
    static std::vector<std::string> setAside(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(folder)) {
            const std::string name = pathToUtf8(item.path().filename());
            if (name.ends_with(".old")) {
                names.push_back(name);
            }
        }
        return names;
    }

    // Lists `path` with `content`, served at "/new".
    void listOne(const std::string& path, const std::string& content)
    {
        server.route("/new", Reply::text(content));
        serveList({{"files", {listEntry("new", path, "/new", content)}}});
    }

    Status pass(std::vector<PassEvent>* events = nullptr, ProgramFilesSource programFiles = {})
    {
        PassOptions options;
        options.programFiles = std::move(programFiles);
        net::HttpClient client;
        return runPass(
            client,
            [&](const PassEvent& event) {
                if (events != nullptr) {
                    events->push_back(event);
                }
            },
            options);
    }
};

// The fake game running from the game folder is replaced, which Windows allows only by renaming
// it aside; the copy set aside goes at the first pass after the program has ended.
TEST_F(FileInUseTest, ARunningProgramIsReplacedAndTheOldCopyGoesLater)
{
    const std::string name = test::uniqueGameName("Oyun");
    test::installFakeGame("bin", name);
    const std::string program = "bin/" + name;
    auto running = platform::startProcess(program, {});
    ASSERT_TRUE(running) << running.error().text;
    ASSERT_TRUE(test::waitForFile(name + ".args"));

    listOne(program, "the new program");
    const Status first = pass();
    ASSERT_TRUE(first.ok()) << first.error().text;
    EXPECT_EQ(contentOf(program), "the new program");
    // Windows keeps the running image: it stays aside until the program ends.
    EXPECT_EQ(setAside("bin").size(), onWindows ? 1U : 0U);

    test::tellGameToQuit(".", name);
    ASSERT_TRUE(platform::waitForProcess(*running));
    const Status second = pass();
    ASSERT_TRUE(second.ok()) << second.error().text;
    EXPECT_EQ(contentOf(program), "the new program");
    EXPECT_TRUE(setAside("bin").empty());
}

// Another program holds the file open. Where it lets the file be renamed (share-delete), the file
// is replaced at once. Where it does not, as a virus scanner may hold a file for a moment, the
// install is tried again for up to about 10 seconds: a file let go within them is replaced, and
// one held longer fails the pass at that entry with a text that names the file and says it is in
// use, the file staying as it was. A POSIX system never stands in the way.
TEST_F(FileInUseTest, AFileHeldOpenByAnotherProgram)
{
    struct Case {
        const char* name;
        const char* mode;
        std::optional<int> seconds; // after which the holder lets go; none: held past the pass
        bool replaced;
    };
    const Case cases[] = {{"share-delete", "share-delete", std::nullopt, true},
                          {"two-seconds", "no-share-delete", 2, true},
                          {"held", "no-share-delete", std::nullopt, !onWindows}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("data/") + c.name + ".pak";
        write(path, "old");
        test::HeldFile holder(path, c.mode, c.seconds);
        ASSERT_TRUE(holder.held());

        listOne(path, "new");
        const Status held = pass();
        if (c.replaced) {
            ASSERT_TRUE(held.ok()) << held.error().text;
            EXPECT_EQ(contentOf(path), "new");
        } else {
            ASSERT_FALSE(held.ok());
            EXPECT_EQ(held.error().text, "indirme hatası (new): dosya kullanımda: " + path);
            EXPECT_EQ(contentOf(path), "old");
            EXPECT_TRUE(setAside("data").empty());
        }

        ASSERT_TRUE(holder.release());
        const Status after = pass();
        ASSERT_TRUE(after.ok()) << after.error().text;
        EXPECT_EQ(contentOf(path), "new");
        EXPECT_TRUE(setAside("data").empty());
        fs::remove_all("data");
    }
}

// Replacing a file the running program is made of is reported, once, after its install; other
// files and program files outside the game folder are not.
TEST_F(FileInUseTest, ReplacingAFileOfTheRunningProgramIsReported)
{
    write("bin/launcher.dll", "old launcher");
    write("data/map.pak", "old map");
    write("../outside.dll", "outside");
    server.route("/dll", Reply::text("new launcher"));
    server.route("/map", Reply::text("new map"));
    server.route("/outside", Reply::text("new outside"));
    serveList({{"files",
                {listEntry("map", "data/map.pak", "/map", "new map"),
                 listEntry("dll", "bin/launcher.dll", "/dll", "new launcher"),
                 listEntry("new", "bin/fresh.dll", "/outside", "new outside")}}});
    const fs::path root = fs::current_path();
    std::vector<PassEvent> events;
    const Status status = pass(&events, [&] {
        return std::vector<fs::path>{root / "bin" / "launcher.dll", root / ".." / "outside.dll",
                                     root / "bin" / "fresh.dll"};
    });
    ASSERT_TRUE(status.ok()) << status.error().text;
    std::vector<std::size_t> reported;
    for (const PassEvent& event : events) {
        if (event.kind == PassEvent::Kind::ProgramReplaced) {
            reported.push_back(event.index);
            EXPECT_EQ(contentOf("bin/launcher.dll"), "new launcher");
        }
    }
    EXPECT_EQ(reported, std::vector<std::size_t>{1});

    // Nothing to install, nothing reported.
    events.clear();
    ASSERT_TRUE(
        pass(&events, [&] { return std::vector<fs::path>{root / "bin" / "launcher.dll"}; }).ok());
    for (const PassEvent& event : events) {
        EXPECT_NE(event.kind, PassEvent::Kind::ProgramReplaced);
    }
}

TEST_F(FileInUseTest, ProgramFilesAreMatchedAsFilesNotAsSpellings)
{
    write("bin/a.dll", "a");
    write("../outside.dll", "o");
    const fs::path root = fs::current_path();
    const RunningProgramFiles files(
        {root / "bin" / ".." / "bin" / "a.dll", root / "../outside.dll", root / "missing.dll"});
    EXPECT_TRUE(files.contains("bin/a.dll"));
    EXPECT_FALSE(files.contains("../outside.dll"));
    EXPECT_FALSE(files.contains("missing.dll"));
    EXPECT_FALSE(files.contains("bin/b.dll"));
    if (!onWindows) {
        fs::create_directory_symlink("bin", "linked");
        EXPECT_TRUE(files.contains("linked/a.dll"));
    }
}

} // namespace
} // namespace vorn
