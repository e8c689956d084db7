#include "core/net/proxy_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vorn::net {
namespace {

TEST(ProxyRulesTest, TargetOfAUrlIsItsSchemeHostAndPort)
{
    struct Case {
        const char* url;
        std::optional<ProxyTarget> target;
    };
    const Case cases[] = {
        {"http://Files.Example.COM/a/b?c", ProxyTarget{"http", "files.example.com", 80}},
        {"HTTPS://files.example.com", ProxyTarget{"https", "files.example.com", 443}},
        {"https://127.0.0.1:8443/x", ProxyTarget{"https", "127.0.0.1", 8443}},
        {"http://user:secret@host:81/", ProxyTarget{"http", "host", 81}},
        {"http://[::1]:8080/", ProxyTarget{"http", "::1", 8080}},
        {"http://[::1]/", ProxyTarget{"http", "::1", 80}},
        {"http://host?query", ProxyTarget{"http", "host", 80}},
        {"host/path", std::nullopt},
        {"http:///path", std::nullopt},
        {"http://host:99999/", std::nullopt},
        {"http://host:8x/", std::nullopt},
        {"http://[::1/", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<ProxyTarget> target = proxyTargetOf(c.url);
        ASSERT_EQ(target.has_value(), c.target.has_value());
        if (target) {
            EXPECT_EQ(target->scheme, c.target->scheme);
            EXPECT_EQ(target->host, c.target->host);
            EXPECT_EQ(target->port, c.target->port);
        }
    }
}

TEST(ProxyRulesTest, ProxyListNamesTheProxyOfEachScheme)
{
    struct Case {
        const char* list;
        const char* scheme;
        std::optional<std::string> proxy;
    };
    const Case cases[] = {
        {"proxy:8080", "http", "http://proxy:8080"},
        {"proxy:8080", "https", "http://proxy:8080"},
        {"http=one:1;https=two:2", "http", "http://one:1"},
        {"http=one:1;https=two:2", "https", "http://two:2"},
        {"HTTPS=two:2", "https", "http://two:2"},
        {"http=one:1", "https", std::nullopt},
        {"ftp=one:1;all:3", "https", "http://all:3"},
        {"all:3;https=two:2", "https", "http://two:2"},
        {"socks=sock:1080", "https", "socks4://sock:1080"},
        {"socks=sock:1080;https=two:2", "https", "http://two:2"},
        {"socks=sock:1080 all:3", "http", "http://all:3"},
        {"first:1; second:2", "http", "http://first:1"},
        {"https://secure:443", "http", "https://secure:443"},
        {"http=http://one:1", "http", "http://one:1"},
        {"", "http", std::nullopt},
        {" ; ", "http", std::nullopt},
        {"http=", "http", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " for " + c.scheme);
        EXPECT_EQ(proxyForScheme(c.list, c.scheme), c.proxy);
    }
}

TEST(ProxyRulesTest, BypassListExemptsTheHostsItNames)
{
    struct Case {
        const char* list;
        const char* url;
        bool bypassed;
    };
    const Case cases[] = {
        {"<local>", "http://intranet/x", true},
        {"<local>", "http://localhost:8080/", true},
        {"<local>", "http://127.0.0.1/", false},
        {"<local>", "http://files.example.com/", false},
        {"*.example.com", "http://files.example.com/", true},
        {"*.example.com", "http://example.com/", false},
        {"*.example.com", "http://files.example.com.evil/", false},
        {"*example.com", "http://example.com/", true},
        {"example.com", "http://files.example.com/", false},
        {"EXAMPLE.com", "http://Example.COM/", true},
        {"127.0.0.*", "http://127.0.0.1:81/", true},
        {"10.*", "http://127.0.0.1/", false},
        {"a.test;b.test", "http://b.test/", true},
        {"a.test, b.test", "http://b.test/", true},
        {"a.test b.test", "http://b.test/", true},
        {"host:8080", "http://host:8080/", true},
        {"host:8080", "http://host:80/", false},
        {"https://host", "https://host/", true},
        {"https://host", "http://host/", false},
        {"[::1]", "http://[::1]:81/", true},
        {"[::1]:81", "http://[::1]:82/", false},
        {"::1", "http://[::1]/", true},
        {"", "http://host/", false},
        {"*", "http://anything.example/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " for " + c.url);
        const std::optional<ProxyTarget> target = proxyTargetOf(c.url);
        ASSERT_TRUE(target.has_value());
        EXPECT_EQ(bypassesProxy(c.list, *target), c.bypassed);
    }
}

} // namespace
} // namespace vorn::net
