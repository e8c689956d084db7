/*
 * Runs real copies of a small fake game to check counting by image name, launching under a limit,
 * and noticing when games end. Each copy gets a unique name, so that other processes do not
 * disturb the counts, and its ".args" file tells the test that it is up. Tests share the global
 * gameStarted flag and the cmds process list with the code they check, so the fixture stops the
 * games and clears the flag after each test.
 */
#include "core/platform/process.h"
#include "core/window/exit_watcher.h"
#include "core/window/game_process.h"
#include "tests/support/fake_game.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

namespace vorn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Keeps track of the fake games a test installs and starts, so that they can be ended whatever the
// test's outcome. A test that starts a game without startGame has to enter it in installed itself,
// and in started if TearDown is to wait for it.
class GameProcessTest : public test::TempDirTest {
protected:
    void TearDown() override
    {
        // All games are told to quit before the first wait, since waiting for a game that was not
        // told to end would block.
        for (const auto& [folder, name] : installed) {
            test::tellGameToQuit(folder, name);
        }
        for (platform::ProcessId process : started) {
            (void)platform::waitForProcess(process);
        }
        // The flag is global, and later tests expect to find it unset.
        gameStarted = false;
        // Comes last because the games run in the temporary directory and are told to quit through
        // their folder in it.
        TempDirTest::TearDown();
    }

    // Starts the fake game as `name` in `folder`, waiting until it runs.
    void startGame(const std::string& name, const fs::path& folder = ".")
    {
        test::installFakeGame(folder, name);
        installed.emplace_back(folder, name);
        // A file left by an earlier run under this name would end the wait below before the new
        // game is up.
        fs::remove(folder / (name + ".args"));
        auto process =
            platform::startProcess("./" + name, {}, {.workingDirectory = folder.string()});
        ASSERT_TRUE(process.ok()) << process.error().text;
        // Recorded before the wait, so that TearDown still collects the process if the file never
        // appears.
        started.push_back(*process);
        ASSERT_TRUE(test::waitForFile(folder / (name + ".args")));
    }

    // Without an explicit limit the game gets 0, which stands for the default of two instances.
    GameSection game(const std::string& executable, std::int64_t maxInstances = 0,
                     const std::string& launchArgs = "")
    {
        return GameSection{executable, maxInstances, launchArgs};
    }

    // Folder and name of each installed copy, which is what tellGameToQuit needs.
    std::vector<std::pair<fs::path, std::string>> installed;
    // Processes that still have to be waited for. A test that waits for one itself must take it
    // out, or TearDown would wait for it again.
    std::vector<platform::ProcessId> started;
};

// The copies run in different folders and still count as two, because only the image name is
// compared. A name without its last four characters, or with one more, matches neither.
TEST_F(GameProcessTest, CountsByImageNameIgnoringCase)
{
    const std::string name = test::uniqueGameName("game");
    EXPECT_EQ(countGameProcesses(name).value(), 0);
    startGame(name);
    startGame(name, "second");
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(countGameProcesses(name).value(), 2);
    EXPECT_EQ(countGameProcesses(upper).value(), 2);
    // The whole name must match.
    EXPECT_EQ(countGameProcesses(name.substr(0, name.size() - 4)).value(), 0);
    EXPECT_EQ(countGameProcesses(name + "x").value(), 0);
}

TEST_F(GameProcessTest, NamesInOtherAlphabetsMatchIgnoringCase)
{
    // "ÖYUN-<pid>.exe" runs; it is asked for as "öyun-<pid>.exe".
    const std::string name = test::uniqueGameName("\xC3\x96YUN");
    // The tail is cut by bytes, not letters: Ö takes two bytes, so the prefix to skip is six bytes
    // long. The rest, with the process id, stays the same.
    const std::string lower = "\xC3\xB6yun" + name.substr(std::string("\xC3\x96YUN").size());
    startGame(name);
    EXPECT_EQ(countGameProcesses(name).value(), 1);
    ASSERT_EQ(countGameProcesses(lower).value(), 1);
    // Dropping two bytes removes the ö. Only case is ignored, so a plain o in its place must not
    // match.
    EXPECT_EQ(countGameProcesses("o" + lower.substr(2)).value(), 0);

    ASSERT_TRUE(platform::killProcessesByImageName(lower).ok());
    (void)platform::waitForProcess(started.back());
    started.pop_back();
    EXPECT_EQ(countGameProcesses(name).value(), 0);
}

TEST_F(GameProcessTest, NamesLongerThanTheKernelKeepsAreCountedWhole)
{
#ifdef _WIN32
    // Windows' tasklist cuts image names to the 25 characters of its column, so there a game
    // whose name is longer is never counted; this one fits.
    const std::string name = test::uniqueGameName("VornOnline");
#else
    const std::string name = test::uniqueGameName("VornOnlineGameClient");
#endif
    // Linux keeps just 15 characters of a process's short name, so a shorter name here would not
    // show whether the whole name is compared.
    ASSERT_GT(name.size(), 15U);
    startGame(name);
    EXPECT_EQ(countGameProcesses(name).value(), 1);
    EXPECT_EQ(countGameProcesses(name.substr(0, 15)).value(), 0);
}

TEST_F(GameProcessTest, LaunchPassesArgumentsAsAListAndSetsTheFlag)
{
    const std::string name = test::uniqueGameName();
    test::installFakeGame(".", name);
    installed.emplace_back(".", name);
    // The arguments contain shell syntax and a double space. They must arrive unchanged and
    // separate, which the game shows by writing one argument to a line.
    const auto outcome = launchGame(game(name), {"; rm -rf ~", "$(x)", "two  spaces"});
    ASSERT_EQ(outcome.kind, LaunchOutcome::Kind::Started) << outcome.error;
    started.push_back(outcome.process);
    EXPECT_TRUE(gameStarted);
    ASSERT_TRUE(test::waitForFile(name + ".args"));
    EXPECT_EQ(test::readFile(name + ".args"), "; rm -rf ~\n$(x)\ntwo  spaces\n");
}

TEST_F(GameProcessTest, LimitInForce)
{
    const std::string name = test::uniqueGameName();
    startGame(name);
    startGame(name, "second");
    struct Case {
        std::int64_t maxInstances;
        LaunchOutcome::Kind kind;
        std::int64_t limit;
    };
    // Two games are running throughout. Limits of 0 and -1 mean the default of 2, so the launch is
    // refused, and the outcome reports the limit that applied, not the configured number.
    const Case cases[] = {{0, LaunchOutcome::Kind::LimitReached, 2},
                          {-1, LaunchOutcome::Kind::LimitReached, 2},
                          {2, LaunchOutcome::Kind::LimitReached, 2},
                          {1, LaunchOutcome::Kind::LimitReached, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxInstances);
        const auto outcome = launchGame(game(name, c.maxInstances), {});
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.limit, c.limit);
    }
    EXPECT_FALSE(gameStarted);

    // With a limit of 3 the two running games leave room for one more.
    const auto third = launchGame(game(name, 3), {});
    ASSERT_EQ(third.kind, LaunchOutcome::Kind::Started);
    started.push_back(third.process);
}

TEST_F(GameProcessTest, FailedStartLeavesTheFlagUnset)
{
    test::writeFile("NotExecutable.exe", "#!/bin/sh\n");
    // One file does not exist and the other exists but cannot be run; both must end in
    // StartFailed.
    const std::string cases[] = {"Missing.exe", "NotExecutable.exe"};
    for (const std::string& executable : cases) {
        SCOPED_TRACE(executable);
        const auto outcome = launchGame(game(executable), {});
        EXPECT_EQ(outcome.kind, LaunchOutcome::Kind::StartFailed);
#ifdef _WIN32
        const std::string prefix = "exec: \"./" + executable + "\": ";
#else
        const std::string prefix = "fork/exec ./" + executable + ": ";
#endif
        // Only the start of the message is compared, because the reason after it comes from the
        // system.
        EXPECT_TRUE(outcome.error.starts_with(prefix)) << outcome.error;
        EXPECT_FALSE(gameStarted);
    }
}

// An empty name and a limit of zero or below select the defaults; other values are used as given.
TEST(GameDefaults, ExecutableAndLimit)
{
    EXPECT_EQ(gameExecutable(GameSection{}), "Vorn.exe");
    EXPECT_EQ(gameExecutable(GameSection{"Other.exe", 0, ""}), "Other.exe");
    EXPECT_EQ(gameInstanceLimit(GameSection{"", 0, ""}), 2);
    EXPECT_EQ(gameInstanceLimit(GameSection{"", -1, ""}), 2);
    EXPECT_EQ(gameInstanceLimit(GameSection{"", 5, ""}), 5);
}

TEST_F(GameProcessTest, WatcherQuitsOnlyAfterTheLastGameOfThatNameEnds)
{
    const std::string name = test::uniqueGameName();
    startGame(name, "first");
    startGame(name, "second");
    std::atomic<bool> flag = true;
    std::atomic<int> quits = 0;
    std::thread watcher([&] {
        // The watcher counts the real processes here, and its flag is a local one that is already
        // set, so counting begins without a launch.
        watchGameExit(
            flag, [&] { return countGameProcesses(name); }, [&] { ++quits; },
            ExitWatcherTiming{50ms, 20ms});
    });
    test::tellGameToQuit("first", name);
    (void)platform::waitForProcess(started.front());
    started.erase(started.begin());
    // Covers several 50 ms intervals, time enough for a wrong quit to show while the second game
    // still runs.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(quits.load(), 0);

    // Ended but not yet reaped: a zombie is not a running game.
    test::tellGameToQuit("second", name);
    watcher.join();
    EXPECT_EQ(quits.load(), 1);
}

TEST_F(GameProcessTest, FollowedGamesCallBackOnlyWhenTheLastOneEnds)
{
    const std::string first = test::uniqueGameName("first");
    const std::string second = test::uniqueGameName("second");
    std::atomic<int> lastEndedCalls = 0;
    for (const std::string& name : {first, second}) {
        test::installFakeGame(".", name);
        auto process = platform::startProcess("./" + name, {});
        ASSERT_TRUE(process.ok()) << process.error().text;
        ASSERT_TRUE(test::waitForFile(name + ".args"));
        installed.emplace_back(".", name);
        // The process id goes to the follower and not into started, so TearDown tells the game to
        // quit but leaves the waiting to the follower.
        followStartedGame(*process, [&] { ++lastEndedCalls; });
    }
    auto listed = [] {
        // The list changes when a followed game ends, so even reading its size takes the lock.
        const std::lock_guard lock(cmds.mutex);
        return cmds.processes.size();
    };
    EXPECT_EQ(listed(), 2U);

    test::tellGameToQuit(".", first);
    // Polls for up to 10 s (1000 times 10 ms) and goes on as soon as the entry is gone, so a slow
    // machine does not fail the test.
    for (int i = 0; i < 1000 && listed() > 1; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(listed(), 1U);
    EXPECT_EQ(lastEndedCalls.load(), 0);

    test::tellGameToQuit(".", second);
    // Waits for the callback, not for the list: the check below then shows that the last entry is
    // already removed once the callback has run.
    for (int i = 0; i < 1000 && lastEndedCalls == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(lastEndedCalls.load(), 1);
    EXPECT_EQ(listed(), 0U);
}

} // namespace
} // namespace vorn
