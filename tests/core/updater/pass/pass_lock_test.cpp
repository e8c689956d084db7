#include "core/platform/file_lock.h"
#include "core/updater/pass/update_pass.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#ifdef VORN_LOCK_HOLDER
#include "tests/support/child_process.h"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace vorn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::HttpServer;
using Reply = HttpServer::Reply;

using PassLockTest = test::GameFolderTest;
using FileLockTest = test::TempDirTest;

TEST_F(FileLockTest, OneHolderAtATimeAndTheLockGoesWithIt)
{
    const fs::path path = "x.lock";
    std::optional<platform::FileLock> first(std::in_place, path);
    ASSERT_EQ(first->state(), platform::FileLock::State::Held) << first->failure();
    EXPECT_EQ(platform::FileLock(path).state(), platform::FileLock::State::Busy);
    first.reset();
    EXPECT_EQ(platform::FileLock(path).state(), platform::FileLock::State::Held);
    EXPECT_TRUE(fs::is_regular_file(path));

    fs::create_directory("folder.lock");
    const platform::FileLock onAFolder("folder.lock");
    EXPECT_EQ(onAFolder.state(), platform::FileLock::State::Unavailable);
    EXPECT_FALSE(onAFolder.failure().empty());
}

// A second launcher started while the first one's pass is in a transfer (a double click): its
// pass ends at once with its own text, asks the server for nothing, and the first pass and its
// staging file go on undisturbed.
TEST_F(PassLockTest, SecondPassWhileOneRunsEndsAtOnceAndTouchesNothing)
{
    const std::string content(std::size_t{1} << 20, 'b');
    Reply stalled = Reply::text(content);
    stalled.ranges = true;
    stalled.headers.emplace_back("ETag", "\"b1\"");
    stalled.stallAfterHalf = std::chrono::hours(1);
    server.route("/big", stalled);
    serveList({{"files", {listEntry("big", "data/big.pak", "/big", content)}}});

    std::stop_source stop;
    std::promise<void> transferring;
    std::once_flag once;
    std::thread first([&] {
        PassOptions options;
        options.stop = stop.get_token();
        net::HttpClient client;
        (void)runPass(
            client,
            [&](const PassEvent& event) {
                if (event.kind == PassEvent::Kind::Transfer && event.done > 0) {
                    std::call_once(once, [&] { transferring.set_value(); });
                }
            },
            options);
    });
    transferring.get_future().wait();

    net::HttpClient client;
    const Status second = runPass(client, [](const PassEvent&) {});
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().text, passBusyText);
    EXPECT_EQ(server.requestCount("/filelist.json"), 1);
    EXPECT_EQ(server.requestCount("/big"), 1);

    stop.request_stop();
    first.join();
    // The first pass kept what it had; the next pass, alone again, resumes and installs.
    server.route("/big", [&] {
        Reply whole = Reply::text(content);
        whole.ranges = true;
        whole.headers.emplace_back("ETag", "\"b1\"");
        return whole;
    }());
    const Status third = runPass(client, [](const PassEvent&) {});
    ASSERT_TRUE(third.ok()) << third.error().text;
    EXPECT_EQ(test::readFile("data/big.pak"), content);
    EXPECT_EQ(server.requests("/big").back().header("Range"),
              "bytes=" + std::to_string(content.size() / 2) + "-");
}

// A game folder where the lock file cannot be made (here a folder stands at its name) still
// gets its update: the lock guards against a second launcher, not against playing.
TEST_F(PassLockTest, ALockFileThatCannotBeMadeDoesNotStopThePass)
{
    fs::create_directory(passLockFileName);
    server.route("/a", Reply::text("a"));
    serveList({{"files", {listEntry("a", "a.pak", "/a", "a")}}});
    net::HttpClient client;
    const Status outcome = runPass(client, [](const PassEvent&) {});
    ASSERT_TRUE(outcome.ok()) << outcome.error().text;
    EXPECT_EQ(test::readFile("a.pak"), "a");
}

#ifdef VORN_LOCK_HOLDER
// The lock is held by another process; the system releases it when that process is killed.
TEST_F(PassLockTest, LockOfAnotherProcessHoldsUntilItDies)
{
    fs::create_directories("data");
    const std::string leftover = "data/.vorn-0123456789ab.part";
    test::writeFile(leftover, "left by an earlier pass");
    server.route("/a", Reply::text("a"));
    serveList({{"files", {listEntry("a", "data/a.pak", "/a", "a")}}});

    std::optional<test::ChildProcess> other(
        std::in_place, std::vector<std::string>{VORN_LOCK_HOLDER, passLockFileName},
        std::vector<std::string>{});
    ASSERT_TRUE(other->waitForLine("held", 10s)) << other->output();

    net::HttpClient client;
    const Status busy = runPass(client, [](const PassEvent&) {});
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().text, passBusyText);
    EXPECT_EQ(server.requestCount("/filelist.json"), 0);
    EXPECT_TRUE(fs::exists(leftover));
    EXPECT_FALSE(fs::exists("data/a.pak"));

    other.reset(); // killed
    const Status outcome = runPass(client, [](const PassEvent&) {});
    ASSERT_TRUE(outcome.ok()) << outcome.error().text;
    EXPECT_EQ(test::readFile("data/a.pak"), "a");
    EXPECT_FALSE(fs::exists(leftover));
}
#endif

} // namespace
} // namespace vorn
