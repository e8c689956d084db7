#include "core/net/http_client.h"
#include "tests/support/http_server.h"
#include "tests/support/socket_shim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vorn::net {
namespace {

using test::HttpServer;
using Reply = HttpServer::Reply;

HttpLimits bounded()
{
    HttpLimits limits;
    limits.total = std::chrono::seconds(20);
    return limits;
}

TEST(HttpsClientTest, TrustedServerAnswersOverOneConnection)
{
    HttpServer server(HttpServer::Transport::Https);
    server.route("/one", Reply::text("1"));
    server.route("/two", Reply::text(std::string(300000, '2')));
    HttpClient client;
    client.setCaFile(server.certificateFile());

    auto one = client.getText(server.url("/one"), bounded());
    auto two = client.getText(server.url("/two"), bounded());

    ASSERT_TRUE(one.ok()) << one.error().text;
    ASSERT_TRUE(two.ok()) << two.error().text;
    EXPECT_TRUE(server.url("/one").starts_with(std::string("https://") + test::httpsHost + ":"));
    EXPECT_EQ(one->body, "1");
    EXPECT_EQ(two->body, std::string(300000, '2'));
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST(HttpsClientTest, CertificateNotTrustedIsRefused)
{
    HttpServer server(HttpServer::Transport::Https);
    HttpServer other(HttpServer::Transport::Https);
    server.route("/one", Reply::text("1"));
    HttpClient byDefault;
    HttpClient trustsOther;
    trustsOther.setCaFile(other.certificateFile());

#ifdef _WIN32
    // The system's store is not consulted under Wine (test::noSystemCertificateCheck).
    (void)byDefault;
    for (HttpClient* client : {&trustsOther}) {
#else
    for (HttpClient* client : {&byDefault, &trustsOther}) {
#endif
        auto answer = client->getText(server.url("/one"), bounded());
        ASSERT_FALSE(answer.ok());
        EXPECT_FALSE(answer.error().text.empty());
    }
    EXPECT_EQ(server.requestCount("/one"), 0);
}

// A request that began on https goes on only to https: a redirect to plain http would hand the
// rest of it to anyone on the path.
TEST(HttpsClientTest, RedirectsGoOnOnlyToHttps)
{
    HttpServer secure(HttpServer::Transport::Https);
    HttpServer plain;
    secure.route("/file", Reply::text("secure"));
    plain.route("/file", Reply::text("plain"));
    secure.route("/to-https", Reply::redirect(secure.url("/file")));
    secure.route("/to-http", Reply::redirect(plain.url("/file")));
    plain.route("/to-https", Reply::redirect(secure.url("/file")));
    HttpClient client;
    client.setCaFile(secure.certificateFile());

    const auto kept = client.getText(secure.url("/to-https"), bounded());
    ASSERT_TRUE(kept.ok()) << kept.error().text;
    EXPECT_EQ(kept->body, "secure");
    const auto upgraded = client.getText(plain.url("/to-https"), bounded());
    ASSERT_TRUE(upgraded.ok()) << upgraded.error().text;
    EXPECT_EQ(upgraded->body, "secure");

    const auto dropped = client.getText(secure.url("/to-http"), bounded());
    ASSERT_FALSE(dropped.ok());
    EXPECT_EQ(dropped.error().kind, ErrorKind::Network);
    EXPECT_EQ(dropped.error().text,
              "redirect refused: an https request may only go on to https, not to " +
                  plain.url("/file"));
    EXPECT_EQ(plain.requestCount("/file"), 0);
}

} // namespace
} // namespace vorn::net
