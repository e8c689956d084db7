/*
 * Drives HttpClient against a real local server whose replies can be delayed, stalled, cut short
 * or redirected. A request passes the final response to an optional head sink, then the body in
 * chunks to the body sink; getText gathers that body into a string. Any HTTP status counts as a
 * response, whereas transfer failures, limits, refusing sinks and cancellation come back as an
 * error with a text. The server's own request and connection counts show what really went over the
 * wire.
 */
#include "core/net/http_client.h"
#include "tests/support/http_server.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorn::net {
namespace {

using test::HttpServer;
using Reply = HttpServer::Reply;
using Clock = std::chrono::steady_clock;

// A body large enough to arrive in several chunks, with no repeating period that would hide a
// chunk delivered twice or out of order.
std::string largeBody()
{
    std::string body;
    for (int i = 0; body.size() < 1024 * 1024; ++i) {
        body += std::to_string(i) + ',';
    }
    return body;
}

// Each test gets a fresh server and client, so request and connection counts start at zero. The
// client is declared last and is therefore destroyed first, before the server it is connected to.
class HttpClientTest : public test::TempDirTest {
protected:
    HttpLimits limits() const
    {
        // Bounds every test that is not about limits, so a fault fails instead of hanging.
        HttpLimits limits;
        limits.total = std::chrono::seconds(20);
        return limits;
    }

    HttpServer server;
    HttpClient client;
};

TEST_F(HttpClientTest, StreamsBodyToSinkWithFinalResponse)
{
    const std::string body = largeBody();
    server.route("/file", Reply::text(body));

    std::string received;
    int chunks = 0;
    // The sink is handed the response along with each chunk, so status and reason must be filled
    // in before the first piece of the body arrives.
    auto response =
        client.get(server.url("/file"), limits(), [&](const HttpResponse& r, std::string_view c) {
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.reason, "OK");
            received.append(c);
            ++chunks;
            return true;
        });

    ASSERT_TRUE(response.ok()) << response.error().text;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->statusText(), "200 OK");
    EXPECT_EQ(received.size(), body.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two bodies of a megabyte each.
    EXPECT_TRUE(received == body);
    // A single chunk would mean that the body was collected first instead of being streamed.
    EXPECT_GT(chunks, 1);
}

TEST_F(HttpClientTest, GetTextKeepsBodyAndSendsNoHeadersOfItsOwn)
{
    server.route("/list.txt", Reply::text("a.pak\nb.pak\n"));

    auto text = client.getText(server.url("/list.txt"), limits());

    ASSERT_TRUE(text.ok()) << text.error().text;
    EXPECT_EQ(text->response.status, 200);
    EXPECT_EQ(text->body, "a.pak\nb.pak\n");
    const auto requests = server.requests("/list.txt");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // Without this header the server is not invited to compress, so the bytes received are the
    // bytes of the file.
    EXPECT_FALSE(requests[0].header("Accept-Encoding").has_value());
}

TEST_F(HttpClientTest, AnyStatusIsAResponseWithItsReasonAsSent)
{
    struct Case {
        int status;
        std::string reason;
        std::string body;
        std::string statusText;
    };
    // The reason comes from the status line, not from a table: a made-up or non-ASCII one is kept.
    // An empty one gives "200" without a trailing blank.
    const std::vector<Case> cases = {
        {404, "Not Found", "missing", "404 Not Found"},
        {404, "Nope", "", "404 Nope"},
        {500, "Internal Server Error", "oops", "500 Internal Server Error"},
        {403, "Erişim yok", "x", "403 Erişim yok"},
        {204, "No Content", "", "204 No Content"},
        {200, "", "bare", "200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusText);
        Reply reply = Reply::withStatus(c.status, c.reason);
        reply.body = c.body;
        server.route("/status", reply);

        auto text = client.getText(server.url("/status"), limits());

        // ok() only says that a response arrived, so it holds for 404 and 500 too; callers must
        // look at the status themselves.
        ASSERT_TRUE(text.ok()) << text.error().text;
        EXPECT_EQ(text->response.status, c.status);
        EXPECT_EQ(text->response.reason, c.reason);
        EXPECT_EQ(text->response.statusText(), c.statusText);
        EXPECT_EQ(text->body, c.body);
    }
}

TEST_F(HttpClientTest, UnknownPathIsNotFound)
{
    auto text = client.getText(server.url("/nothing/here"), limits());

    ASSERT_TRUE(text.ok()) << text.error().text;
    EXPECT_EQ(text->response.statusText(), "404 Not Found");
}

TEST_F(HttpClientTest, FollowsRedirectsToTheFinalResponse)
{
    server.route("/target", Reply::text("target body"));
    for (const int code : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(code);
        const std::string from = "/moved" + std::to_string(code);
        server.route(from, Reply::redirect(server.url("/target"), code));

        std::vector<long> statusesSeen;
        std::string body;
        auto response =
            client.get(server.url(from), limits(), [&](const HttpResponse& r, std::string_view c) {
                statusesSeen.push_back(r.status);
                body.append(c);
                return true;
            });

        ASSERT_TRUE(response.ok()) << response.error().text;
        EXPECT_EQ(response->statusText(), "200 OK");
        EXPECT_EQ(body, "target body");
        // The sink sees nothing of the redirect reply, neither its status nor a body.
        EXPECT_EQ(statusesSeen, std::vector<long>{200});
        EXPECT_EQ(server.requestCount(from), 1);
    }
    // Five codes make ten requests, one to each /moved path and one to the target, all over a
    // single kept-alive connection.
    EXPECT_EQ(server.requestCount("/target"), 5);
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(HttpClientTest, RedirectChainIsBounded)
{
    // The path redirects to itself, so only the client's own bound can end the chain. Reaching it
    // is an error, not a last 302 response.
    server.redirect("/loop", "/loop");

    auto text = client.getText(server.url("/loop"), limits());

    ASSERT_FALSE(text.ok());
    EXPECT_FALSE(text.error().text.empty());
    // The first request and ten redirects followed.
    EXPECT_EQ(server.requestCount("/loop"), 11);
}

TEST_F(HttpClientTest, FetchesOnlyHttpAndHttps)
{
    struct Case {
        std::string name;
        std::string url; // a path is a route on the server that redirects to the target
        std::string redirectTarget;
    };
    const std::vector<Case> cases = {
        {"file URL", "file:///etc/passwd", ""},
        {"ftp URL", "ftp://127.0.0.1/x", ""},
        {"redirect to file", "/to-file", "file:///etc/passwd"},
        {"redirect to ftp", "/to-ftp", "ftp://127.0.0.1/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string url = c.url;
        // A case with a target starts at a path on the test server, which redirects to the
        // forbidden scheme; the others pass their URL to the client directly.
        if (!c.redirectTarget.empty()) {
            server.route(c.url, Reply::redirect(c.redirectTarget));
            url = server.url(c.url);
        }

        int sinkCalls = 0;
        auto response = client.get(url, limits(), [&](const HttpResponse&, std::string_view) {
            ++sinkCalls;
            return true;
        });

        ASSERT_FALSE(response.ok());
        EXPECT_FALSE(response.error().text.empty());
        EXPECT_EQ(sinkCalls, 0);
        if (!c.redirectTarget.empty()) {
            // The first hop was fetched, so it is the redirect target that was refused: the scheme
            // rule holds for each hop, not just for the URL given.
            EXPECT_EQ(server.requestCount(c.url), 1);
        }
    }
}

TEST_F(HttpClientTest, RefusedConnectionIsAnErrorWithText)
{
    // Nothing accepts connections on this port, so the request fails before there is any response.
    test::RefusingPort port;

    auto text = client.getText(port.url(), limits());

    ASSERT_FALSE(text.ok());
    EXPECT_FALSE(text.error().text.empty());
}

TEST_F(HttpClientTest, TotalLimitCutsASlowReply)
{
    Reply slow = Reply::text("late");
    slow.delay = std::chrono::seconds(3);
    server.route("/slow", slow);
    server.route("/fast", Reply::text("fast"));
    HttpLimits limits;
    limits.total = std::chrono::milliseconds(500);

    const auto start = Clock::now();
    auto text = client.getText(server.url("/slow"), limits);
    const auto elapsed = Clock::now() - start;

    ASSERT_FALSE(text.ok());
    EXPECT_FALSE(text.error().text.empty());
    // The limit is 0.5 s and the reply comes after 3 s. Staying below 2.5 s shows that the client
    // gave up on its own and did not wait for the reply.
    EXPECT_LT(elapsed, std::chrono::milliseconds(2500));

    // The client stays usable after a failed request.
    auto next = client.getText(server.url("/fast"), limits);
    ASSERT_TRUE(next.ok()) << next.error().text;
    EXPECT_EQ(next->body, "fast");
}

TEST_F(HttpClientTest, StalledBodyIsCutWithoutAnOverallLimit)
{
    Reply stalling = Reply::text(std::string(64 * 1024, 'x'));
    // Half of the 64 KiB arrives at once, then the server is silent for 30 s.
    stalling.stallAfterHalf = std::chrono::seconds(30);
    server.route("/stall", stalling);
    HttpLimits limits;
    limits.stall = std::chrono::seconds(1);

    const auto start = Clock::now();
    auto text = client.getText(server.url("/stall"), limits);
    const auto elapsed = Clock::now() - start;

    ASSERT_FALSE(text.ok());
    EXPECT_FALSE(text.error().text.empty());
    // The lower bound shows that the client waited out the full second of silence; the upper one,
    // that it did not wait for the server to go on.
    EXPECT_GE(elapsed, std::chrono::seconds(1));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST_F(HttpClientTest, BodyCutMidwayIsAnError)
{
    Reply cut = Reply::text(largeBody());
    // The connection closes after half of the body. The part received must not be returned as if
    // it were the whole text.
    cut.cutMidBody = true;
    server.route("/cut", cut);

    auto text = client.getText(server.url("/cut"), limits());

    ASSERT_FALSE(text.ok());
    EXPECT_FALSE(text.error().text.empty());
}

TEST_F(HttpClientTest, HeadSinkSeesTheFinalHeadOnceBeforeTheBody)
{
    server.route("/target", Reply::text("target body"));
    server.redirect("/moved", "/target");
    Reply cut = Reply::text("x");
    cut.cutMidBody = true; // half of one byte is none: the head, then the connection closes
    server.route("/cut", cut);
    struct Case {
        std::string path;
        bool ok;
    };
    // The redirected request must report one head, that of the target. The cut one reports its
    // head although the request fails afterwards, so a head call does not promise a complete body.
    for (const Case& c : {Case{"/moved", true}, Case{"/cut", false}}) {
        SCOPED_TRACE(c.path);
        std::vector<std::string> events;

        auto response = client.get(
            server.url(c.path), limits(),
            [&](const HttpResponse&, std::string_view chunk) {
                events.push_back("body " + std::string(chunk));
                return true;
            },
            [&](const HttpResponse& r) {
                events.push_back("head " + r.statusText());
                return true;
            });

        EXPECT_EQ(response.ok(), c.ok);
        const std::vector<std::string> expected =
            c.ok ? std::vector<std::string>{"head 200 OK", "body target body"}
                 : std::vector<std::string>{"head 200 OK"};
        EXPECT_EQ(events, expected);
    }
}

TEST_F(HttpClientTest, HeadSinkRefusingAbortsBeforeTheBody)
{
    server.route("/file", Reply::text(largeBody()));
    int bodyCalls = 0;

    auto response = client.get(
        server.url("/file"), limits(),
        [&](const HttpResponse&, std::string_view) {
            ++bodyCalls;
            return true;
        },
        [](const HttpResponse&) { return false; });

    ASSERT_FALSE(response.ok());
    EXPECT_FALSE(response.error().text.empty());
    EXPECT_EQ(bodyCalls, 0);
}

TEST_F(HttpClientTest, BodyLongerThanTheBoundFailsAsSoonAsItPassesIt)
{
    EXPECT_EQ(bodyLimitText(HttpLimits{}.maxBody), "yanıt 64 MiB sınırını aşıyor");
    struct Case {
        std::uint64_t bound;
        std::size_t size;
        std::string error; // empty when the body is taken
    };
    // The bound itself is still allowed: 1000 bytes pass at a bound of 1000, 1001 do not. Zero
    // means no bound. The text names the largest unit that fits evenly, so 4096 reads as 4 KiB but
    // 1000 stays in bytes.
    const std::vector<Case> cases = {
        {1000, 1000, ""},
        {1000, 1001, "yanıt 1000 byte sınırını aşıyor"},
        {4096, 4097, "yanıt 4 KiB sınırını aşıyor"},
        {0, 3 * 1024 * 1024, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        server.route("/body", Reply::text(std::string(c.size, 'x')));
        HttpLimits bounded = limits();
        bounded.maxBody = c.bound;

        auto text = client.getText(server.url("/body"), bounded);

        if (c.error.empty()) {
            ASSERT_TRUE(text.ok()) << text.error().text;
            EXPECT_EQ(text->body.size(), c.size);
        } else {
            ASSERT_FALSE(text.ok());
            EXPECT_EQ(text.error().text, c.error);
        }
    }

    // The first half passes the bound and the rest would come only after the overall limit: the
    // bound's error shows that the transfer did not wait for the end.
    Reply stalling = Reply::text(std::string(4002, 'x'));
    // Half of 4002 is 2001, one byte over the bound of 2000. The rest is due after 60 s, while
    // limits() ends the request at 20 s.
    stalling.stallAfterHalf = std::chrono::seconds(60);
    server.route("/stalling", stalling);
    HttpLimits bounded = limits();
    bounded.maxBody = 2000;
    std::size_t received = 0;
    auto response = client.get(server.url("/stalling"), bounded,
                               [&](const HttpResponse&, std::string_view chunk) {
                                   received += chunk.size();
                                   return true;
                               });
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().text, "yanıt 2000 byte sınırını aşıyor");
    // The sink must never be given more than the bound, even when the chunk that crosses it has
    // already arrived.
    EXPECT_LE(received, 2000u);
}

TEST_F(HttpClientTest, OptionThatLibcurlRefusesFailsTheRequestUnsent)
{
    server.route("/file", Reply::text("body"));
    // libcurl takes no text option longer than 8 MB.
    client.setCaFile(std::string(9 * 1000 * 1000, 'a'));

    auto text = client.getText(server.url("/file"), limits());

    ASSERT_FALSE(text.ok());
    // The error names the option that was refused, so a bad setting can be told from a network
    // failure.
    EXPECT_TRUE(text.error().text.starts_with("libcurl option CURLOPT_CAINFO refused: "))
        << text.error().text;
    // The request must not go out without the setting, since it would then run with other
    // certificates than those asked for.
    EXPECT_EQ(server.requestCount("/file"), 0);
}

TEST_F(HttpClientTest, RequestsOfOneClientShareAConnection)
{
    server.route("/one", Reply::text("1"));
    server.route("/two", Reply::text("2"));

    auto one = client.getText(server.url("/one"), limits());
    auto two = client.getText(server.url("/two"), limits());

    ASSERT_TRUE(one.ok()) << one.error().text;
    ASSERT_TRUE(two.ok()) << two.error().text;
    EXPECT_EQ(one->body, "1");
    EXPECT_EQ(two->body, "2");
    EXPECT_EQ(server.connectionCount(), 1);

    // Connections belong to a client and are not shared between clients, so a second one opens its
    // own even to the same server.
    HttpClient other;
    auto three = other.getText(server.url("/one"), limits());
    ASSERT_TRUE(three.ok()) << three.error().text;
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST_F(HttpClientTest, SinkRefusingAChunkAbortsTheTransfer)
{
    server.route("/file", Reply::text(largeBody()));
    server.route("/after", Reply::text("after"));

    int sinkCalls = 0;
    auto response = client.get(server.url("/file"), limits(), [&](const HttpResponse&, auto) {
        ++sinkCalls;
        return false;
    });

    ASSERT_FALSE(response.ok());
    EXPECT_FALSE(response.error().text.empty());
    // After the first refusal the sink is not called again, although most of the megabyte is still
    // to come.
    EXPECT_EQ(sinkCalls, 1);

    // An aborted transfer must not spoil the client for the requests that follow.
    auto after = client.getText(server.url("/after"), limits());
    ASSERT_TRUE(after.ok()) << after.error().text;
    EXPECT_EQ(after->body, "after");
}

TEST_F(HttpClientTest, ExceptionFromSinkReachesTheCaller)
{
    server.route("/file", Reply::text("body"));

    // The exception has to leave get with its own type, not turned into an error result, so a sink
    // can report a failure such as a full disk its own way.
    EXPECT_THROW(static_cast<void>(client.get(server.url("/file"), limits(),
                                              [](const HttpResponse&, std::string_view) -> bool {
                                                  throw std::runtime_error("disk full");
                                              })),
                 std::runtime_error);
}

TEST_F(HttpClientTest, SendsItsHeaderLinesAndKeepsTheFinalResponsesFields)
{
    Reply ranged = Reply::text("0123456789");
    // The server honours Range for this reply. "bytes=4-" of ten bytes asks for offsets 4 to 9,
    // which gives six bytes and "bytes 4-9/10".
    ranged.ranges = true;
    ranged.headers.emplace_back("ETag", "\"v1\"");
    ranged.headers.emplace_back("X-Spaced", "  value with blanks  ");
    server.route("/target", ranged);
    server.redirect("/moved", "/target");
    HttpRequestOptions request;
    // If-Range matches the ETag above, so the server may answer with the part alone and status
    // 206.
    request.headers = {"Range: bytes=4-", "If-Range: \"v1\""};
    std::string received;
    auto sink = [&](const HttpResponse&, std::string_view chunk) {
        received.append(chunk);
        return true;
    };

    auto response = client.get(server.url("/moved"), limits(), sink, {}, request);

    ASSERT_TRUE(response.ok()) << response.error().text;
    EXPECT_EQ(response->status, 206);
    EXPECT_EQ(received, "456789");
    // Field names are looked up without regard to case, and blanks around a value are dropped, as
    // X-Spaced shows below.
    EXPECT_EQ(response->header("etag"), "\"v1\"");
    EXPECT_EQ(response->header("Content-Range"), "bytes 4-9/10");
    EXPECT_EQ(response->header("X-Spaced"), "value with blanks");
    // The redirect's own fields are not the final response's.
    EXPECT_EQ(response->header("Location"), std::nullopt);
    // The request went to /moved first, so the header lines must have been sent again after the
    // redirect.
    for (const auto& seen : server.requests("/target")) {
        EXPECT_EQ(seen.header("Range"), "bytes=4-");
        EXPECT_EQ(seen.header("If-Range"), "\"v1\"");
    }

    // The next request of the same client carries none of them.
    received.clear();
    auto plain = client.get(server.url("/target"), limits(), sink);
    ASSERT_TRUE(plain.ok()) << plain.error().text;
    EXPECT_EQ(plain->status, 200);
    EXPECT_EQ(received, "0123456789");
    EXPECT_EQ(server.requests("/target").back().header("Range"), std::nullopt);
}

TEST_F(HttpClientTest, CancelFlagEndsTheTransfer)
{
    Reply stalled = Reply::text(largeBody());
    stalled.stallAfterHalf = std::chrono::seconds(60);
    server.route("/stalled", stalled);
    Reply late = Reply::text("late");
    late.delay = std::chrono::seconds(60);
    server.route("/late", late);
    struct Case {
        std::string name;
        std::string path;
        bool setBefore;
        bool setInHead;
        bool setInBody;
    };
    // The flag is set at three moments: before the start, in the head sink and in the body sink.
    // The sinks return true each time, so the flag alone ends the transfer.
    const std::vector<Case> cases = {
        {"before the request", "/late", true, false, false},
        {"when the head arrives", "/stalled", false, true, false},
        // The server then sends nothing for a minute.
        {"with the first piece of the body", "/stalled", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> cancel{c.setBefore};
        HttpRequestOptions request;
        request.cancel = &cancel;
        HttpLimits unbounded;
        // Zero switches the overall limit off, so it cannot end the transfer in place of the flag.
        unbounded.total = std::chrono::milliseconds(0);

        auto response = client.get(
            server.url(c.path), unbounded,
            [&](const HttpResponse&, std::string_view) {
                // The old value is kept with ||, so a case that does not set the flag here cannot
                // clear one set earlier.
                cancel = cancel || c.setInBody;
                return true;
            },
            [&](const HttpResponse&) {
                cancel = cancel || c.setInHead;
                return true;
            },
            request);

        ASSERT_FALSE(response.ok());
        // The exact text matters: it sets a cancelled request apart from one that failed or ran
        // out of time.
        EXPECT_EQ(response.error().text, cancelledText());
        // The connection count covers the whole test, so this check works only because the case
        // set beforehand runs first.
        if (c.setBefore) {
            EXPECT_EQ(server.connectionCount(), 0) << "a request cancelled beforehand connects";
        }
    }
}

TEST_F(HttpClientTest, ServerStopsPromptlyWithConnectionsOpen)
{
    // A server of its own, because the test destroys it while connections are open and the
    // fixture's server must live until the end.
    auto stopping = std::make_unique<HttpServer>();
    Reply slow = Reply::text("late");
    slow.delay = std::chrono::seconds(30);
    stopping->route("/slow", slow);
    stopping->route("/fast", Reply::text("fast"));
    HttpLimits limits;
    limits.total = std::chrono::milliseconds(300);

    // One connection left idle by keep-alive, one whose reply is still being delayed.
    auto fast = client.getText(stopping->url("/fast"), limits);
    ASSERT_TRUE(fast.ok()) << fast.error().text;
    // A second client forces a second connection, leaving the first one idle. It gives up after
    // 300 ms while the server is still holding its reply back for 30 s.
    HttpClient other;
    auto slowText = other.getText(stopping->url("/slow"), limits);
    ASSERT_FALSE(slowText.ok());

    const auto start = Clock::now();
    stopping.reset();
    // Destroying the server must end both connections at once; waiting for the delayed reply would
    // take close to 30 s.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

} // namespace
} // namespace vorn::net
