// A small body is taken whole in memory and handed to the writers that make its staging file,
// while their budget lasts; past it the body is written as it arrives, so that a fast server
// cannot fill memory.

#include "core/net/transfer_loop.h"
#include "core/updater/fetch/listed_fetch.h"
#include "core/updater/install/small_file_writers.h"
#include "core/updater/staging/staging.h"
#include "tests/support/digest.h"
#include "tests/support/http_server.h"
#include "tests/support/launcher_test.h"
#include "tests/support/random_bytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpServer;
using test::readFile;
using Reply = HttpServer::Reply;

constexpr std::size_t bodySize = std::size_t{40} * 1024;

class SmallBodyFetchTest : public test::LauncherTest {
protected:
    std::unique_ptr<ListedFetchTask> fetchOf(const std::string& path, const std::string& content)
    {
        ListedFetch listed{
            server.url("/" + path), path, test::digestOf(content), {}, content.size()};
        listed.smallFiles = &writers;
        auto task = std::make_unique<ListedFetchTask>(listed, std::nullopt);
        task->start(
            loop, [] {}, net::QueuePlace::Back);
        return task;
    }

    template <class Ready> void runUntil(const Ready& ready)
    {
        while (!ready()) {
            loop.run(200ms);
            writers.deliver();
        }
    }

    HttpServer server;
    net::TransferLoop loop;
    SmallFileWriters writers{[this] { loop.wake(); }, bodySize};
};

// Two bodies arrive at once where the budget holds one: one waits in memory (no staging file
// yet), the other is written as it arrives. Cut off, both stay on disk for a later pass.
TEST_F(SmallBodyFetchTest, BodyPastTheBudgetIsWrittenAsItArrives)
{
    const std::vector<std::string> contents = {test::randomBytes(bodySize, 1),
                                               test::randomBytes(bodySize, 2)};
    const std::vector<std::string> paths = {"a.bin", "b.bin"};
    std::vector<std::unique_ptr<ListedFetchTask>> tasks;
    for (std::size_t i = 0; i < 2; ++i) {
        Reply stalled = Reply::text(contents[i]);
        stalled.stallAfterHalf = 60s;
        server.route("/" + paths[i], stalled);
        tasks.push_back(fetchOf(paths[i], contents[i]));
    }

    runUntil([&] {
        return tasks[0]->counters().done == bodySize / 2 &&
               tasks[1]->counters().done == bodySize / 2;
    });

    const bool firstOnDisk = fs::exists(stagingNamesFor(paths[0]).part);
    const bool secondOnDisk = fs::exists(stagingNamesFor(paths[1]).part);
    EXPECT_NE(firstOnDisk, secondOnDisk);
    EXPECT_EQ(writers.bytesInUse(), bodySize);
    EXPECT_EQ(writers.peakBytesInUse(), bodySize);

    for (const auto& task : tasks) {
        task->cancel();
        ASSERT_EQ(task->state(), FetchTask::State::Failed);
        EXPECT_EQ(task->error().kind, ErrorKind::Cancelled);
    }
    EXPECT_EQ(writers.bytesInUse(), 0u);
    for (std::size_t i = 0; i < 2; ++i) {
        const StagingNames names = stagingNamesFor(paths[i]);
        EXPECT_EQ(readFile(names.part), contents[i].substr(0, bodySize / 2)) << paths[i];
        EXPECT_TRUE(fs::exists(names.record)) << paths[i];
    }
}

// Bodies the writers took become staging files that install as any other; the budget is whole
// again once they are written.
TEST_F(SmallBodyFetchTest, BodiesHandedToTheWritersInstallWhole)
{
    const std::vector<std::string> contents = {test::randomBytes(bodySize / 2, 3),
                                               test::randomBytes(bodySize / 2, 4), "x"};
    const std::vector<std::string> paths = {"deep/er/a.bin", "b.bin", "c.bin"};
    std::vector<std::unique_ptr<ListedFetchTask>> tasks;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        server.route("/" + paths[i], Reply::text(contents[i]));
        tasks.push_back(fetchOf(paths[i], contents[i]));
    }

    runUntil([&] {
        for (const auto& task : tasks) {
            if (!task->finished()) {
                return false;
            }
        }
        return true;
    });

    EXPECT_EQ(writers.bytesInUse(), 0u);
    EXPECT_GT(writers.peakBytesInUse(), 0u);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        ASSERT_EQ(tasks[i]->state(), FetchTask::State::Received) << tasks[i]->error().text;
        Result<StagedFile> staged = tasks[i]->take();
        ASSERT_TRUE(staged);
        ASSERT_TRUE(staged->install().ok());
        EXPECT_EQ(readFile(paths[i]), contents[i]);
    }
}

} // namespace
} // namespace vorn
