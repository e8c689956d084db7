#include "core/platform/file_lock.h"
#include "core/updater/pass/update_pass.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#ifdef VORN_LOCK_HOLDER
#include "tests/support/child_process.h"
#endif

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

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

    fs::create_directories("folder.lock/inside");
    const platform::FileLock onAFolder("folder.lock");
    EXPECT_EQ(onAFolder.state(), platform::FileLock::State::Unavailable);
    EXPECT_FALSE(onAFolder.failure().empty());
    EXPECT_TRUE(fs::is_directory("folder.lock/inside"));
}

// What stands at the lock file's name cannot defeat the lock: a link (to a file another holder
// locks, or anywhere) or an empty folder is replaced by the lock file itself, and what a link
// led to is left as it was.
TEST_F(FileLockTest, ALinkOrEmptyFolderAtTheNameIsReplaced)
{
    using State = platform::FileLock::State;
    const fs::path held = "held.lock";
    const platform::FileLock other(held);
    ASSERT_EQ(other.state(), State::Held) << other.failure();
    test::writeFile("outside.txt", "not a lock");
    struct Case {
        std::string name;
        std::function<bool(const fs::path&)> place; // false: this system cannot make it
    };
    const auto link = [](const fs::path& to) {
        return [to](const fs::path& at) {
            std::error_code error;
            fs::create_symlink(to, at, error);
            return !error;
        };
    };
    const std::vector<Case> cases = {
        {"a link to a held lock file", link(held)},
        {"a link to another file", link("outside.txt")},
        {"a link to nowhere", link("missing.txt")},
        {"an empty folder",
         [](const fs::path& at) {
             fs::create_directory(at);
             return true;
         }},
#ifndef _WIN32
        // Opening one for reading would wait for a writer.
        {"a FIFO", [](const fs::path& at) { return ::mkfifo(at.c_str(), 0644) == 0; }},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = "x.lock";
        std::error_code ignored;
        fs::remove(path, ignored);
        if (!c.place(path)) {
            std::cout << "skipped (cannot be made here): " << c.name << "\n";
            continue;
        }
        {
            const platform::FileLock lock(path);
            ASSERT_EQ(lock.state(), State::Held) << lock.failure();
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
            EXPECT_EQ(platform::FileLock(path).state(), State::Busy);
        }
        EXPECT_EQ(test::readFile("outside.txt"), "not a lock");
        EXPECT_EQ(other.state(), State::Held);
    }
}

#ifdef __linux__
// A lock file that cannot be made because its folder cannot be written (sysfs refuses every
// new file, also to root) is told apart from one that cannot be taken.
TEST_F(FileLockTest, AFolderThatCannotBeWrittenIsToldApart)
{
    const platform::FileLock lock("/sys/vorn-update.lock");
    EXPECT_EQ(lock.state(), platform::FileLock::State::FolderReadOnly) << lock.failure();
}
#endif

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

// In a folder that can be written, a pass runs only with the lock: an empty folder at its name
// is replaced and the pass goes on; a folder with something in it stays, and the pass ends with
// the reason before it asks the server for anything.
TEST_F(PassLockTest, APassRunsOnlyWithTheLock)
{
    server.route("/a", Reply::text("a"));
    serveList({{"files", {listEntry("a", "a.pak", "/a", "a")}}});
    net::HttpClient client;

    fs::create_directories(fs::path(passLockFileName) / "kept");
    const Status refused = runPass(client, [](const PassEvent&) {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::Disk);
    EXPECT_TRUE(refused.error().text.starts_with(passLockFailedPrefix)) << refused.error().text;
    EXPECT_EQ(server.requestCount("/filelist.json"), 0);
    EXPECT_FALSE(fs::exists("a.pak"));
    EXPECT_TRUE(fs::is_directory(fs::path(passLockFileName) / "kept"));

    fs::remove(fs::path(passLockFileName) / "kept");
    const Status outcome = runPass(client, [](const PassEvent&) {});
    ASSERT_TRUE(outcome.ok()) << outcome.error().text;
    EXPECT_EQ(test::readFile("a.pak"), "a");
    EXPECT_TRUE(fs::is_regular_file(passLockFileName));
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
