#include "core/net/transfer_loop.h"
#include "core/updater/fetch/listed_fetch.h"
#include "core/updater/fetch/wrong_servers.h"
#include "tests/support/digest.h"
#include "tests/support/http_server.h"
#include "tests/support/launcher_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vorn {
namespace {

using test::HttpServer;
using Reply = HttpServer::Reply;

class ListedFetchSourcesTest : public test::LauncherTest {
protected:
    // Fetches "a.bin" over its own loop from the three servers, in their order.
    struct Outcome {
        FetchTask::State state;
        Error error;
    };

    Outcome fetch(const std::string& content)
    {
        ListedFetch listed{
            servers[0].url("/a.bin"), "a.bin", test::digestOf(content), {}, {}, {}, wrong};
        for (const HttpServer& server : servers) {
            listed.sources.push_back(server.url("/a.bin"));
        }
        net::TransferLoop loop;
        ListedFetchTask task(listed, std::nullopt);
        task.start(
            loop, [] {}, net::QueuePlace::Back);
        while (!task.finished()) {
            loop.run(std::chrono::milliseconds(200));
        }
        Outcome outcome{task.state(), {}};
        if (task.state() == FetchTask::State::Failed) {
            outcome.error = task.error();
        }
        (void)task.take();
        return outcome;
    }

    int asked(std::size_t server) const { return servers[server].requestCount("/a.bin"); }

    HttpServer servers[3];
    std::shared_ptr<WrongServers> wrong = std::make_shared<WrongServers>();
};

// A server that sent a wrong copy is not asked again by a later transfer of the same pass; one
// that only failed (a 503) still is.
TEST_F(ListedFetchSourcesTest, ServerThatSentAWrongCopyIsNotAskedAgain)
{
    servers[0].route("/a.bin", Reply::text("wrong"));
    servers[1].route("/a.bin", Reply::withStatus(503, "Service Unavailable"));
    servers[2].route("/a.bin", Reply::text("right"));

    ASSERT_EQ(fetch("right").state, FetchTask::State::Received);
    EXPECT_EQ(asked(0), 1);
    EXPECT_EQ(asked(1), 1);
    EXPECT_EQ(asked(2), 1);
    EXPECT_TRUE(wrong->marked(0));
    EXPECT_FALSE(wrong->marked(1));

    ASSERT_EQ(fetch("right").state, FetchTask::State::Received);
    EXPECT_EQ(asked(0), 1);
    EXPECT_EQ(asked(1), 2);
    EXPECT_EQ(asked(2), 2);
}

// With every server failing, the task fails with the first server's error.
TEST_F(ListedFetchSourcesTest, EveryServerFailingGivesTheFirstError)
{
    servers[0].route("/a.bin", Reply::withStatus(502, "Bad Gateway"));
    servers[1].route("/a.bin", Reply::text("wrong"));
    servers[2].route("/a.bin", Reply::withStatus(404, "Not Found"));
    const Outcome outcome = fetch("right");
    ASSERT_EQ(outcome.state, FetchTask::State::Failed);
    EXPECT_EQ(outcome.error.text, "sunucu hatası: 502 Bad Gateway");
    EXPECT_EQ(outcome.error.kind, ErrorKind::HttpStatus);
    EXPECT_TRUE(wrong->marked(1));
}

} // namespace
} // namespace vorn
