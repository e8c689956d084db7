#include "core/net/http_client.h"
#include "core/net/system_proxy.h"
#include "core/net/transfer_loop.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/http_server.h"
#include "tests/support/process_shim.h"
#include "tests/support/socket_shim.h"
#include "tests/support/system_proxy_settings.h"
#include "tests/support/tcp_listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vorn::net {
namespace {

using test::ConnectProxy;
using test::HttpServer;
using test::ProxySettings;
using test::SystemProxySettings;
using Reply = HttpServer::Reply;

HttpLimits bounded()
{
    HttpLimits limits;
    limits.total = std::chrono::seconds(20);
    return limits;
}

// A host name that resolves nowhere (".test" is reserved): a request for it reaches the test
// server only through a proxy, which connects to 127.0.0.1 whatever the name.
std::string unresolvable(const HttpServer& server, const std::string& path,
                         const std::string& name = "files.vorn.test")
{
    return "http://" + name + ":" + std::to_string(server.port()) + path;
}

std::string authorityOf(const HttpServer& server, const std::string& host)
{
    return host + ":" + std::to_string(server.port());
}

// Runs the loop until every request it holds has finished.
void drain(TransferLoop& loop)
{
    while (loop.pending() > 0) {
        loop.run(std::chrono::milliseconds(200));
    }
}

TEST(SystemProxyTest, HttpGoesThroughTheProxyAndHttpsThroughItsTunnel)
{
    HttpServer plain;
    HttpServer secure(HttpServer::Transport::Https);
    plain.route("/list.txt", Reply::text("plain"));
    secure.route("/wiki.txt", Reply::text("secure"));
    ConnectProxy httpProxy;
    ConnectProxy httpsProxy;
    const SystemProxySettings settings(
        ProxySettings{.http = httpProxy.address(), .https = httpsProxy.address()});
    HttpClient client;
    client.setCaFile(secure.certificateFile());

    const auto one = client.getText(unresolvable(plain, "/list.txt?v=1"), bounded());
    const auto two = client.getText(secure.url("/wiki.txt"), bounded());

    ASSERT_TRUE(one.ok()) << one.error().text;
    ASSERT_TRUE(two.ok()) << two.error().text;
    EXPECT_EQ(one->body, "plain");
    EXPECT_EQ(two->body, "secure");
    ASSERT_EQ(httpProxy.asked().size(), 1U);
    EXPECT_EQ(httpProxy.asked()[0].method, "GET");
    EXPECT_EQ(httpProxy.asked()[0].authority, authorityOf(plain, "files.vorn.test"));
    EXPECT_EQ(httpProxy.asked()[0].target, "/list.txt?v=1");
    ASSERT_EQ(httpsProxy.asked().size(), 1U);
    EXPECT_EQ(httpsProxy.asked()[0].method, "CONNECT");
    EXPECT_EQ(httpsProxy.asked()[0].authority, authorityOf(secure, test::httpsHost));
    EXPECT_EQ(plain.requestCount("/list.txt"), 1);
    EXPECT_EQ(secure.requestCount("/wiki.txt"), 1);
}

TEST(SystemProxyTest, TransferLoopRequestsGoThroughTheProxy)
{
    HttpServer plain;
    HttpServer secure(HttpServer::Transport::Https);
    const std::vector<std::string> names = {"/a", "/b", "/c", "/d"};
    for (const std::string& name : names) {
        plain.route(name, Reply::text("plain" + name));
        secure.route(name, Reply::text("secure" + name));
    }
    ConnectProxy proxy;
    const SystemProxySettings settings(
        ProxySettings{.http = proxy.address(), .https = proxy.address()});
    TransferLoop loop;
    loop.setCaFile(secure.certificateFile());
    std::vector<std::string> bodies(2 * names.size());
    std::vector<std::string> failures;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const std::string& name = names[i % names.size()];
        LoopRequest request;
        request.url = i < names.size() ? unresolvable(plain, name) : secure.url(name);
        request.limits = bounded();
        request.body = [&bodies, i](const HttpResponse&, std::string_view chunk) {
            bodies[i].append(chunk);
            return true;
        };
        request.done = [&failures](const Result<HttpResponse>& outcome) {
            if (!outcome.ok()) {
                failures.push_back(outcome.error().text);
            }
        };
        loop.add(std::move(request));
    }

    drain(loop);

    EXPECT_TRUE(failures.empty()) << failures.front();
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        EXPECT_EQ(bodies[i], (i < names.size() ? "plain" : "secure") + names[i % names.size()]);
    }
    std::size_t plainAsked = 0;
    std::size_t tunnels = 0;
    for (const ConnectProxy::Asked& asked : proxy.asked()) {
        if (asked.method == "CONNECT") {
            EXPECT_EQ(asked.authority, authorityOf(secure, test::httpsHost));
            ++tunnels;
        } else {
            EXPECT_EQ(asked.authority, authorityOf(plain, "files.vorn.test"));
            ++plainAsked;
        }
    }
    EXPECT_EQ(plainAsked, names.size());
    EXPECT_GE(tunnels, 1U);
    EXPECT_EQ(static_cast<std::size_t>(secure.connectionCount()), tunnels);
}

// A proxy that refuses connections or never answers fails the request as any unreachable server
// does, within the request's limits, and nothing reaches the server.
TEST(SystemProxyTest, ProxyThatIsDownIsANetworkError)
{
    HttpServer server;
    server.route("/delete.txt", Reply::text("x"));
    test::RefusingPort refusing;
    test::SilentPort silent;
    HttpLimits quick;
    quick.connect = std::chrono::seconds(1);
    struct Case {
        const char* name;
        int proxyPort;
    };
    const Case cases[] = {{"refusing", refusing.port()}, {"silent", silent.port()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string proxy = "127.0.0.1:" + std::to_string(c.proxyPort);
        const SystemProxySettings settings(ProxySettings{.http = proxy, .https = proxy});
        HttpClient client;
        const auto blocking = client.getText(server.url("/delete.txt"), quick);
        Result<HttpResponse> looped = Error{"not run"};
        TransferLoop loop;
        LoopRequest request;
        request.url = server.url("/delete.txt");
        request.limits = quick;
        request.body = [](const HttpResponse&, std::string_view) { return true; };
        request.done = [&looped](Result<HttpResponse> outcome) { looped = std::move(outcome); };
        loop.add(std::move(request));
        drain(loop);

        ASSERT_FALSE(blocking.ok());
        EXPECT_EQ(blocking.error().kind, ErrorKind::Network);
        ASSERT_FALSE(looped.ok());
        EXPECT_EQ(looped.error().kind, ErrorKind::Network);
        EXPECT_NE(looped.error().text, "not run");
        if (c.proxyPort == refusing.port()) {
            // libcurl's own text, which names the proxy it could not reach.
            EXPECT_NE(blocking.error().text.find(std::to_string(c.proxyPort)), std::string::npos)
                << blocking.error().text;
        } else {
            EXPECT_FALSE(blocking.error().text.empty());
        }
    }
    EXPECT_EQ(server.requestCount("/delete.txt"), 0);
}

// The bypass list in the system's own form: the hosts it names go direct, the others through
// the proxy.
TEST(SystemProxyTest, BypassListSendsTheHostsItNamesDirect)
{
    HttpServer server;
    server.route("/wiki.txt", Reply::text("wiki"));
    struct Case {
        const char* bypass;
        const char* host;
        bool direct;
    };
#ifdef _WIN32
    const Case cases[] = {
        {"<local>", "localhost", true},           {"<local>", "127.0.0.1", false},
        {"127.0.0.*", "127.0.0.1", true},         {"*.vorn.test;127.0.0.1", "127.0.0.1", true},
        {"*.vorn.test", "files.vorn.test", true}, {"*.vorn.test", "127.0.0.1", false},
        {"localhost:1", "localhost", false},
    };
#else
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", true},
        {"localhost", "localhost", true},
        {"vorn.test", "files.vorn.test", true},
        {"*", "127.0.0.1", true},
        {"other.test,localhost", "127.0.0.1", false},
        {"vorn.test", "localhost", false},
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bypass) + " for " + c.host);
        ConnectProxy proxy;
        const SystemProxySettings settings(
            ProxySettings{.http = proxy.address(), .https = proxy.address(), .bypass = c.bypass});
        HttpClient client;
        const auto text = client.getText(unresolvable(server, "/wiki.txt", c.host), bounded());

        if (c.direct) {
            EXPECT_TRUE(proxy.asked().empty());
            // A bypassed name that resolves nowhere fails as it would without a proxy.
            EXPECT_EQ(text.ok(), std::string(c.host) != "files.vorn.test");
        } else {
            ASSERT_TRUE(text.ok()) << text.error().text;
            EXPECT_EQ(proxy.authorities(), std::vector<std::string>{authorityOf(server, c.host)});
        }
    }
}

#ifndef _WIN32
// libcurl reads the lower-case names only for plain http: a CGI program gets a request's
// "Proxy:" header as HTTP_PROXY.
TEST(SystemProxyTest, UpperCaseHttpProxyVariableIsNotUsed)
{
    HttpServer server;
    server.route("/list.txt", Reply::text("direct"));
    ConnectProxy proxy;
    const SystemProxySettings settings(ProxySettings{});
    test::setEnvironment("HTTP_PROXY", proxy.address());
    HttpClient client;

    const auto text = client.getText(server.url("/list.txt"), bounded());
    test::setEnvironment("HTTP_PROXY", std::nullopt);

    ASSERT_TRUE(text.ok()) << text.error().text;
    EXPECT_EQ(text->body, "direct");
    EXPECT_TRUE(proxy.asked().empty());
}
#else
// Windows follows the user's settings alone: the environment's proxy variables, which libcurl
// would read, count for nothing.
TEST(SystemProxyTest, SettingsWithoutAProxyGoDirectWhateverTheEnvironmentSays)
{
    HttpServer server;
    server.route("/list.txt", Reply::text("direct"));
    ConnectProxy proxy;
    const SystemProxySettings settings(ProxySettings{});
    test::setEnvironment("http_proxy", proxy.address());
    HttpClient client;

    const auto text = client.getText(server.url("/list.txt"), bounded());
    test::setEnvironment("http_proxy", std::nullopt);

    ASSERT_TRUE(text.ok()) << text.error().text;
    EXPECT_EQ(text->body, "direct");
    EXPECT_TRUE(proxy.asked().empty());
}

// The settings are read once per run: a change reaches the launcher's next start, not the
// requests of a run going on.
TEST(SystemProxyTest, SettingsAreReadOncePerRun)
{
    HttpServer server;
    server.route("/list.txt", Reply::text("list"));
    ConnectProxy first;
    ConnectProxy second;
    const SystemProxySettings before(
        ProxySettings{.http = first.address(), .https = first.address()});
    HttpClient client;
    const auto one = client.getText(unresolvable(server, "/list.txt"), bounded());
    const SystemProxySettings changed(
        ProxySettings{.http = second.address(), .https = second.address()}, test::Learnt::Kept);
    const auto two = client.getText(unresolvable(server, "/list.txt"), bounded());
    forgetSystemProxySettings();
    const auto three = client.getText(unresolvable(server, "/list.txt"), bounded());

    ASSERT_TRUE(one.ok()) << one.error().text;
    ASSERT_TRUE(two.ok()) << two.error().text;
    ASSERT_TRUE(three.ok()) << three.error().text;
    EXPECT_EQ(first.asked().size(), 2U);
    EXPECT_EQ(second.asked().size(), 1U);
}

// A proxy script chooses per host, before the fixed proxy; one that cannot be fetched leaves
// the fixed proxy in charge.
TEST(SystemProxyTest, ProxyScriptChoosesTheProxyOfEachHost)
{
    HttpServer server;
    server.route("/list.txt", Reply::text("list"));
    ConnectProxy files;
    ConnectProxy mirror;
    ConnectProxy fixed;
    HttpServer scripts;
    Reply script = Reply::text("function FindProxyForURL(url, host) {\n"
                               "  if (host == \"files.vorn.test\") return \"PROXY " +
                               files.address() +
                               "\";\n"
                               "  if (host == \"mirror.vorn.test\") return \"PROXY " +
                               mirror.address() +
                               "\";\n"
                               "  return \"DIRECT\";\n"
                               "}\n");
    script.headers = {{"Content-Type", "application/x-ns-proxy-autoconfig"}};
    scripts.route("/proxy.pac", script);
    test::RefusingPort noScripts;

    {
        const SystemProxySettings settings(ProxySettings{.http = fixed.address(),
                                                         .https = fixed.address(),
                                                         .scriptUrl = scripts.url("/proxy.pac")});
        HttpClient client;
        for (const char* host :
             {"files.vorn.test", "mirror.vorn.test", "127.0.0.1", "files.vorn.test"}) {
            SCOPED_TRACE(host);
            const auto text = client.getText(unresolvable(server, "/list.txt", host), bounded());
            ASSERT_TRUE(text.ok()) << text.error().text;
        }
        EXPECT_EQ(files.authorities(),
                  (std::vector<std::string>{authorityOf(server, "files.vorn.test"),
                                            authorityOf(server, "files.vorn.test")}));
        EXPECT_EQ(mirror.authorities(),
                  std::vector<std::string>{authorityOf(server, "mirror.vorn.test")});
        EXPECT_TRUE(fixed.asked().empty());
        EXPECT_EQ(server.requestCount("/list.txt"), 4);
    }
    {
        const SystemProxySettings settings(ProxySettings{.http = fixed.address(),
                                                         .https = fixed.address(),
                                                         .scriptUrl = noScripts.url("/proxy.pac")});
        HttpClient client;
        const auto text = client.getText(unresolvable(server, "/list.txt"), bounded());
        ASSERT_TRUE(text.ok()) << text.error().text;
        EXPECT_EQ(fixed.authorities(),
                  std::vector<std::string>{authorityOf(server, "files.vorn.test")});
    }
}
#endif

} // namespace
} // namespace vorn::net
