// The speed floor: a server that trickles is cut as stalled; a slow link that moves enough in all
// is not, also when the loop spreads it over several transfers that each move little.

#include "core/common/result.h"
#include "core/net/http_client.h"
#include "core/net/transfer_loop.h"
#include "tests/support/http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace vorn::net {
namespace {

using test::HttpServer;
using Reply = HttpServer::Reply;
using namespace std::chrono_literals;

// A window of one second with a floor of 1,000 bytes a second.
HttpLimits floorLimits()
{
    HttpLimits limits;
    limits.stall = 1s;
    limits.minimumSpeed = 1000;
    return limits;
}

// `pieces` of 40 bytes, one every 100 ms: about 400 bytes a second.
Reply trickle(int pieces)
{
    Reply reply = Reply::text(std::string(static_cast<std::size_t>(pieces) * 40, 't'));
    reply.tricklePieces = pieces;
    reply.trickleInterval = 100ms;
    return reply;
}

TEST(SpeedFloorTest, TrickleIsCutAsStalledAndAFastEnoughBodyIsNot)
{
    HttpServer server;
    // Five minutes at about 400 bytes a second.
    server.route("/trickle", trickle(3000));
    // Pieces of 64 KiB every 300 ms: far above the floor, with pauses in between.
    Reply bursts = Reply::text(std::string(std::size_t{640} * 1024, 'b'));
    bursts.tricklePieces = 10;
    bursts.trickleInterval = 300ms;
    server.route("/bursts", bursts);
    HttpClient client;

    const auto cut = client.getText(server.url("/trickle"), floorLimits());
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().kind, ErrorKind::Stalled);
    EXPECT_EQ(cut.error().text,
              "Operation too slow: less than 1000 bytes/sec received over 1 seconds");

    const auto moving = client.getText(server.url("/bursts"), floorLimits());
    ASSERT_TRUE(moving.ok()) << moving.error().text;
    EXPECT_EQ(moving->body.size(), std::size_t{640} * 1024);

    // Without a floor the trickle is only slow: it moves a byte at least every second.
    HttpLimits noFloor = floorLimits();
    noFloor.minimumSpeed = 0;
    server.route("/short-trickle", trickle(20));
    const auto slow = client.getText(server.url("/short-trickle"), noFloor);
    ASSERT_TRUE(slow.ok()) << slow.error().text;
    EXPECT_EQ(slow->body.size(), 800u);
}

// Six transfers that each move about 400 bytes a second together move well above the floor, so
// none is cut; one of them alone is.
TEST(SpeedFloorTest, TheLoopsTransfersMeetTheFloorTogether)
{
    HttpServer server;
    for (std::size_t i = 0; i < maxConnectionsPerServer; ++i) {
        server.route("/t" + std::to_string(i), trickle(30));
    }
    TransferLoop loop;
    const auto runAll = [&](std::size_t count) {
        std::map<std::size_t, Result<HttpResponse>> outcomes;
        std::map<std::size_t, std::size_t> received;
        for (std::size_t i = 0; i < count; ++i) {
            LoopRequest request;
            request.url = server.url("/t" + std::to_string(i));
            request.limits = floorLimits();
            request.body = [&received, i](const HttpResponse&, std::string_view chunk) {
                received[i] += chunk.size();
                return true;
            };
            request.done = [&outcomes, i](Result<HttpResponse> outcome) {
                outcomes.emplace(i, std::move(outcome));
            };
            loop.add(std::move(request));
        }
        // A guard against hanging only: each transfer lasts about three seconds.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (outcomes.size() < count && std::chrono::steady_clock::now() < deadline) {
            loop.run(100ms);
        }
        return std::pair(outcomes, received);
    };

    const auto [together, bytes] = runAll(maxConnectionsPerServer);
    ASSERT_EQ(together.size(), maxConnectionsPerServer);
    for (const auto& [i, outcome] : together) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(outcome.ok()) << outcome.error().text;
        EXPECT_EQ(bytes.at(i), 1200u);
    }

    const auto [alone, ignored] = runAll(1);
    ASSERT_EQ(alone.size(), 1u);
    ASSERT_FALSE(alone.begin()->second.ok());
    EXPECT_EQ(alone.begin()->second.error().kind, ErrorKind::Stalled);
}

} // namespace
} // namespace vorn::net
