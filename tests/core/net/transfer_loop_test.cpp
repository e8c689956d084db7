// The transfer loop's queue: a request whose server has no room waits, and so does every later one
// of that server, while the requests of another server go by.

#include "core/common/result.h"
#include "core/net/http_client.h"
#include "core/net/transfer_loop.h"
#include "tests/support/http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::net {
namespace {

using test::HttpServer;
using Reply = HttpServer::Reply;
using namespace std::chrono_literals;

TEST(TransferLoopTest, AnotherServersRequestsGoByAFullOne)
{
    // One server under two names, which the loop counts as two servers: "127.0.0.1" is given
    // more requests than it has connections, each held until "localhost" has answered.
    HttpServer server;
    const std::string busy = server.url("");
    const std::string other = "http://localhost:" + std::to_string(server.port());
    Reply held = Reply::text("held");
    held.answerAfter = {"/other"};
    for (std::size_t i = 0; i <= maxConnectionsPerServer; ++i) {
        server.route("/held" + std::to_string(i), held);
    }
    server.route("/other", Reply::text("other"));

    TransferLoop loop;
    std::vector<std::string> finished;
    std::vector<Status> outcomes;
    const auto add = [&](const std::string& url, QueuePlace place) {
        LoopRequest request;
        request.url = url;
        request.body = [](const HttpResponse&, std::string_view) { return true; };
        request.done = [&, url](const Result<HttpResponse>& response) {
            finished.push_back(url);
            outcomes.push_back(response.ok() ? Status() : Status(response.error()));
        };
        loop.add(std::move(request), place);
    };
    for (std::size_t i = 0; i <= maxConnectionsPerServer; ++i) {
        add(busy + "/held" + std::to_string(i), QueuePlace::Back);
    }
    add(other + "/other", QueuePlace::Back);
    EXPECT_EQ(loop.pending(), maxConnectionsPerServer + 2);
    while (loop.pending() > 0) {
        loop.run(100ms);
    }

    ASSERT_EQ(finished.size(), maxConnectionsPerServer + 2);
    for (const Status& outcome : outcomes) {
        EXPECT_TRUE(outcome.ok()) << outcome.error().text;
    }
    // The held replies went only after the other server's request had been answered, and the
    // request that found its server full waited for a connection of it to be free.
    const auto answers = server.answers();
    ASSERT_EQ(answers.size(), maxConnectionsPerServer + 2);
    EXPECT_EQ(answers.front().target, "/other");
    EXPECT_EQ(server.connectionCount(), static_cast<int>(maxConnectionsPerServer) + 1);
}

} // namespace
} // namespace vorn::net
