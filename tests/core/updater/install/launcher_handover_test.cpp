#include "core/common/file_io.h"
#include "core/platform/file_lock.h"
#include "core/platform/process.h"
#include "core/updater/install/install.h"
#include "core/updater/install/launcher_handover.h"
#include "core/updater/pass/update_pass.h"
#include "tests/support/fake_game.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef _WIN32
constexpr bool onWindows = true;
constexpr const char* launcherName = "vorn-launcher.exe";
#else
constexpr bool onWindows = false;
constexpr const char* launcherName = "vorn-launcher";
#endif

// The new launcher's library, as the pass left it beside the new program.
enum class NewLibrary { None, Sound, Missing, Damaged };

class LauncherHandoverTest : public test::TempDirTest {
protected:
    static std::string libraryName()
    {
        return pathToUtf8(fs::path(VORN_HANDOVER_LIBRARY).filename());
    }

    // What a pass leaves when it replaced the launcher's program (and its library) by `program`:
    // the new files in place, the old ones aside and in the set-aside record.
    static void replaceLauncher(const char* program, NewLibrary library)
    {
        install(launcherName, "old launcher", program);
        if (library == NewLibrary::Sound) {
            install(libraryName(), "old library", VORN_HANDOVER_LIBRARY);
        } else if (library == NewLibrary::Damaged) {
            test::writeFile("damaged", "MZ this is no library");
            install(libraryName(), "old library", "damaged");
        }
    }

    static void install(const std::string& target, const std::string& oldContent,
                        const fs::path& newFile)
    {
        test::writeFile(target, oldContent);
        fs::permissions(target, fs::perms::owner_all, fs::perm_options::add);
        fs::copy_file(newFile, "new.part", fs::copy_options::overwrite_existing);
        const Status installed = renameOver("new.part", target, fs::status(target).permissions(),
                                            ReplacedFile::KeptAside);
        ASSERT_TRUE(installed.ok()) << installed.error().text;
    }

    // The files set aside in the game folder.
    static std::vector<std::string> setAside()
    {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(".")) {
            const std::string name = pathToUtf8(item.path().filename());
            if (name.ends_with(".old")) {
                names.push_back(name);
            }
        }
        return names;
    }

    static void emptyGameFolder()
    {
        for (const auto& item : fs::directory_iterator(".")) {
            fs::remove_all(item.path());
        }
    }

    static bool there(std::string_view name) { return fs::exists(pathFromUtf8(name)); }

    static std::string program() { return std::string("./") + launcherName; }
};

// The new launcher confirms its start: the old one is told so and keeps the lock; only once the
// old one has ended (the lock comes free) does the new one remove the files set aside, and the
// record and the mark go with them. The new launcher got the old one's arguments and the switch.
TEST_F(LauncherHandoverTest, AConfirmedStartGoesOnAndTheNewLauncherRemovesTheOldFiles)
{
    struct Case {
        const char* name;
        const char* program;
        NewLibrary library;
    };
    const Case cases[] = {
        {"program alone", VORN_LAUNCHER_STAND_IN, NewLibrary::None},
        {"program and its library", VORN_LAUNCHER_STAND_IN_WITH_LIBRARY, NewLibrary::Sound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replaceLauncher(c.program, c.library);
        const std::size_t replaced = c.library == NewLibrary::Sound ? 2 : 1;
        ASSERT_EQ(readSetAsideRecord().size(), replaced);

        HandoverResult result = handOverToNewLauncher(program(), {"confirm", "iki kelime"});
        ASSERT_EQ(result.outcome, HandoverOutcome::Confirmed) << result.reason;
        ASSERT_NE(result.lock, nullptr);
        // While this launcher lives, what it runs stays.
        EXPECT_EQ(setAside().size(), replaced);
        result.lock.reset();

        ASSERT_TRUE(test::waitForFile("took-over"));
        EXPECT_EQ(test::readFile("took-over"),
                  "go on\nconfirm\niki kelime\n" + std::string(afterUpdateSwitch) + "\n");
        EXPECT_TRUE(setAside().empty());
        EXPECT_FALSE(there(setAsideRecordName));
        EXPECT_FALSE(there(startMarkName));
        EXPECT_EQ(test::readFile(launcherName), test::readFile(c.program));
        emptyGameFolder();
    }
}

// A new launcher that does not confirm its start, whether it ends at once, cannot be loaded, does
// not exist or runs on without a word (as one from an earlier release would): its files are put
// back, the old launcher goes on and says so on standard output, and nothing is left set aside.
TEST_F(LauncherHandoverTest, ANewLauncherThatDoesNotConfirmIsRolledBack)
{
    struct Case {
        const char* name;
        const char* program;
        NewLibrary library;
        std::vector<std::string> arguments;
        std::chrono::milliseconds bound;
    };
    const Case cases[] = {
        {"ends at once", VORN_LAUNCHER_STAND_IN, NewLibrary::None, {"exit"}, launcherStartBound},
        {"its library is missing",
         VORN_LAUNCHER_STAND_IN_WITH_LIBRARY,
         NewLibrary::Missing,
         {"confirm"},
         launcherStartBound},
        {"its library is damaged",
         VORN_LAUNCHER_STAND_IN_WITH_LIBRARY,
         NewLibrary::Damaged,
         {"confirm"},
         launcherStartBound},
        // A program that never confirms is found out by the bound alone, however short.
        {"never confirms", VORN_LAUNCHER_STAND_IN, NewLibrary::None, {"hang"}, 50ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replaceLauncher(c.program, c.library);
        testing::internal::CaptureStdout();
        const HandoverResult result = handOverToNewLauncher(program(), c.arguments, c.bound);
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result.outcome, HandoverOutcome::RolledBack);
        EXPECT_EQ(result.lock, nullptr);
        EXPECT_NE(output.find("launcher update undone: the new launcher " + result.reason +
                              "; its files were put back and this launcher goes on\n"),
                  std::string::npos)
            << output;
        EXPECT_EQ(test::readFile(launcherName), "old launcher");
        if (c.library == NewLibrary::Damaged) {
            EXPECT_EQ(test::readFile(libraryName()), "old library");
        }
        EXPECT_TRUE(setAside().empty());
        EXPECT_FALSE(there(setAsideRecordName));
        EXPECT_FALSE(there(startMarkName));
        EXPECT_FALSE(there("took-over"));
        emptyGameFolder();
    }

    // A program that cannot be started at all.
    replaceLauncher(VORN_LAUNCHER_STAND_IN, NewLibrary::None);
    const HandoverResult missing = handOverToNewLauncher("./no-such-launcher", {"confirm"});
    EXPECT_EQ(missing.outcome, HandoverOutcome::RolledBack);
    EXPECT_EQ(test::readFile(launcherName), "old launcher");
    EXPECT_TRUE(setAside().empty());
}

// A file that replaced one of the launcher's is held open by another program during the
// roll-back. Where it may be renamed, the old file comes back and the held one waits aside for a
// later clean-up; where it may not (Windows without share-delete), it stays, and so does its line
// in the record for a later try.
TEST_F(LauncherHandoverTest, ARollBackSetsAsideNewFilesThatAreInUse)
{
    struct Case {
        const char* mode;
        bool putBack;
    };
    const Case cases[] = {{"share-delete", true}, {"no-share-delete", !onWindows}};
    const std::string holderProgram = onWindows ? "./file_holder.exe" : "./file_holder";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::copy_file(VORN_FILE_HOLDER, holderProgram);
        replaceLauncher(VORN_LAUNCHER_STAND_IN, NewLibrary::Damaged);
        const std::string library = libraryName();
        auto holder = platform::startProcess(holderProgram, {library, c.mode});
        ASSERT_TRUE(holder) << holder.error().text;
        ASSERT_TRUE(test::waitForFile(library + ".held"));

        const HandoverResult result = handOverToNewLauncher(program(), {"exit"});
        EXPECT_EQ(result.outcome, HandoverOutcome::RolledBack);
        EXPECT_EQ(test::readFile(launcherName), "old launcher");
        if (c.putBack) {
            EXPECT_EQ(test::readFile(library), "old library");
            EXPECT_EQ(setAside().size(), onWindows ? 1U : 0U);
            EXPECT_FALSE(there(setAsideRecordName));
        } else {
            EXPECT_EQ(test::readFile(library), "MZ this is no library");
            ASSERT_EQ(readSetAsideRecord().size(), 1U);
            EXPECT_EQ(readSetAsideRecord().front().target, library);
            EXPECT_EQ(readSetAsideRecord().front().due, SetAsideFile::Due::PutBack);
        }
        test::writeFile(library + ".release", "");
        ASSERT_TRUE(platform::waitForProcess(*holder));
        // The next start finishes what the roll-back could not, and removes nothing it needs.
        EXPECT_EQ(takeOverFromOldLauncher(StartKind::Plain), StartVerdict::GoOn);
        EXPECT_EQ(test::readFile(library), "old library");
        EXPECT_FALSE(there(setAsideRecordName));
        EXPECT_TRUE(setAside().empty());
        emptyGameFolder();
    }
}

// Two launchers at once: while one hands over, another one's hand-over starts nothing and
// changes nothing, and a launcher started meanwhile leaves the files set aside alone.
TEST_F(LauncherHandoverTest, OneHandOverAtATime)
{
    replaceLauncher(VORN_LAUNCHER_STAND_IN, NewLibrary::None);
    const platform::FileLock other(pathFromUtf8(handoverLockName));
    ASSERT_EQ(other.state(), platform::FileLock::State::Held);
    const HandoverResult result = handOverToNewLauncher(program(), {"confirm"});
    EXPECT_EQ(result.outcome, HandoverOutcome::Busy);
    EXPECT_EQ(setAside().size(), 1U);
    EXPECT_EQ(readSetAsideRecord().size(), 1U);
    EXPECT_EQ(test::readFile(launcherName), test::readFile(VORN_LAUNCHER_STAND_IN));

    EXPECT_EQ(takeOverFromOldLauncher(StartKind::Plain), StartVerdict::GoOn);
    EXPECT_EQ(setAside().size(), 1U);
    EXPECT_EQ(readSetAsideRecord().size(), 1U);
}

// The old launcher is killed while it waits. The new one, confirming afterwards, finds no one
// waiting and the lock free, and removes the files set aside at once.
TEST_F(LauncherHandoverTest, AnOldLauncherKilledDuringTheWait)
{
    replaceLauncher(VORN_LAUNCHER_STAND_IN, NewLibrary::None);
    const std::string oldLauncher = onWindows ? "old-launcher.exe" : "old-launcher";
    fs::copy_file(VORN_LAUNCHER_STAND_IN, oldLauncher);
    auto old = platform::startProcess("./" + oldLauncher,
                                      {"hand-over", "60000", program(), "confirm-after", "go"});
    ASSERT_TRUE(old) << old.error().text;
    ASSERT_TRUE(test::waitForFile("waiting"));
    platform::endProcess(*old);
    test::writeFile("go", "");
    ASSERT_TRUE(test::waitForFile("took-over"));
    EXPECT_TRUE(test::readFile("took-over").starts_with("go on\n"));
    EXPECT_FALSE(there("handed-over"));
    EXPECT_TRUE(setAside().empty());
    EXPECT_FALSE(there(setAsideRecordName));
    EXPECT_FALSE(there(startMarkName));
}

// A launcher started after an update whose old launcher has already given up on it (the start
// mark is the old one's) does not run; one started plainly, with nothing recorded, as after an
// update by a launcher of an earlier release, goes on and touches no staging file.
TEST_F(LauncherHandoverTest, StartsWithoutAWaitingOldLauncher)
{
    fs::create_directory(pathFromUtf8(startMarkName));
    EXPECT_EQ(takeOverFromOldLauncher(StartKind::AfterUpdate), StartVerdict::GiveUp);
    EXPECT_TRUE(there(startMarkName));
    fs::remove(pathFromUtf8(startMarkName));

    test::writeFile(".vorn-0123456789ab.old", "someone else's");
    test::writeFile(".vorn-0123456789ab.part", "a transfer's");
    EXPECT_EQ(takeOverFromOldLauncher(StartKind::Plain), StartVerdict::GoOn);
    EXPECT_TRUE(there(".vorn-0123456789ab.old"));
    EXPECT_TRUE(there(".vorn-0123456789ab.part"));
    EXPECT_FALSE(there(startMarkName));
}

// The record names only set-aside files beside targets inside the game folder.
TEST_F(LauncherHandoverTest, TheRecordIsReadOnlyForFilesInsideTheGameFolder)
{
    test::writeFile(std::string(setAsideRecordName), ".vorn-0123456789ab.old bin/launcher.dll\n"
                                                     ".vorn-0123456789ab.old ../outside.dll\n"
                                                     ".vorn-0123456789ab.old /etc/passwd\n"
                                                     "launcher.old bin/launcher.dll\n"
                                                     ".vorn-0123456789ab.part launcher\n"
                                                     "no-blank\n"
                                                     ".vorn-abcdef012345.old vorn launcher.exe\n"
                                                     "put-back .vorn-abcdef012345.old lib/a.dll\n"
                                                     "put-back  .vorn-abcdef012345.old b.dll\n");
    const std::vector<SetAsideFile> files = readSetAsideRecord();
    ASSERT_EQ(files.size(), 3U);
    EXPECT_EQ(files[0].target, "bin/launcher.dll");
    EXPECT_EQ(files[0].aside, fs::path("bin") / ".vorn-0123456789ab.old");
    EXPECT_EQ(files[1].target, "vorn launcher.exe");
    EXPECT_EQ(files[1].aside, fs::path(".vorn-abcdef012345.old"));
    EXPECT_EQ(files[1].due, SetAsideFile::Due::Removal);
    EXPECT_EQ(files[2].target, "lib/a.dll");
    EXPECT_EQ(files[2].due, SetAsideFile::Due::PutBack);
}

// The whole way with a real pass: the running launcher (the fake game, started from the game
// folder) is replaced by a new one, which Windows allows only by renaming the running program
// aside. A new launcher that fails is undone while the old program runs on from its own name
// again; one that confirms removes the old program once that has ended.
class LauncherPassHandoverTest : public test::GameFolderTest {
protected:
    // A pass that lists `program`'s bytes for `target`, which the running program is made of.
    Status passReplacing(const std::string& target, const fs::path& program)
    {
        const std::string content = test::readFile(program);
        server.route("/launcher", test::HttpServer::Reply::text(content));
        serveList({{"files", {listEntry("launcher", target, "/launcher", content)}}});
        PassOptions options;
        const fs::path running = fs::current_path() / target;
        options.programFiles = [running] { return std::vector<fs::path>{running}; };
        net::HttpClient client;
        bool replaced = false;
        Status status = runPass(
            client,
            [&](const PassEvent& event) {
                replaced |= event.kind == PassEvent::Kind::ProgramReplaced;
            },
            options);
        EXPECT_TRUE(replaced);
        return status;
    }

    static std::size_t setAsideCount()
    {
        std::size_t count = 0;
        for (const auto& item : fs::directory_iterator(".")) {
            count += pathToUtf8(item.path().filename()).ends_with(".old") ? 1 : 0;
        }
        return count;
    }
};

TEST_F(LauncherPassHandoverTest, TheRunningLauncherIsReplacedUndoneAndReplacedForGood)
{
    const std::string name = test::uniqueGameName("vorn-launcher");
    test::installFakeGame(".", name);
    const std::string oldProgram = test::readFile(name);
    auto running = platform::startProcess("./" + name, {});
    ASSERT_TRUE(running) << running.error().text;
    ASSERT_TRUE(test::waitForFile(name + ".args"));

    ASSERT_TRUE(passReplacing(name, VORN_LAUNCHER_STAND_IN).ok());
    ASSERT_EQ(readSetAsideRecord().size(), 1U);
    EXPECT_EQ(setAsideCount(), 1U);
    const HandoverResult failed = handOverToNewLauncher("./" + name, {"exit"});
    EXPECT_EQ(failed.outcome, HandoverOutcome::RolledBack);
    EXPECT_EQ(test::readFile(name), oldProgram);
    EXPECT_EQ(setAsideCount(), 0U);
    EXPECT_FALSE(fs::exists(pathFromUtf8(setAsideRecordName)));

    ASSERT_TRUE(passReplacing(name, VORN_LAUNCHER_STAND_IN).ok());
    HandoverResult confirmed = handOverToNewLauncher("./" + name, {"confirm"});
    ASSERT_EQ(confirmed.outcome, HandoverOutcome::Confirmed) << confirmed.reason;
    // The old launcher ends, and with it its hold on the hand-over lock.
    test::tellGameToQuit(".", name);
    ASSERT_TRUE(platform::waitForProcess(*running));
    confirmed.lock.reset();
    ASSERT_TRUE(test::waitForFile("took-over"));
    EXPECT_TRUE(test::readFile("took-over").starts_with("go on\n"));
    EXPECT_EQ(test::readFile(name), test::readFile(VORN_LAUNCHER_STAND_IN));
    EXPECT_EQ(setAsideCount(), 0U);
    EXPECT_FALSE(fs::exists(pathFromUtf8(setAsideRecordName)));
}

} // namespace
} // namespace vorn
