#pragma once

#include <optional>
#include <string>
#include <string_view>

// The proxy settings of Windows (the user's Internet settings, a proxy script's answer) read into
// what libcurl takes. Plain text work, so it is built and tested on every system.
namespace vorn::net {

// What of a URL decides its proxy: scheme and host in ASCII lower case (an IPv6 host without its
// brackets) and the port, as written or the scheme's default (80 for http, 443 for https).
struct ProxyTarget {
    std::string scheme;
    std::string host;
    int port = 0;
};

// nullopt when the URL has no "scheme://" or no host, or a port that is not a number below 65536.
std::optional<ProxyTarget> proxyTargetOf(std::string_view url);

// The proxy a proxy list names for a scheme, as libcurl takes it ("http://host:port",
// "socks4://host:port"); nullopt when it names none for that scheme. Entries are separated by ';'
// or blanks; each is "host:port" (any scheme) or "scheme=host:port" (that scheme only), where
// "socks=" names a SOCKS 4 proxy for the schemes without an entry of their own. An entry for the
// scheme wins over one for any scheme, which wins over "socks="; among equals the first counts.
// An entry that starts with "name://" keeps that proxy protocol, otherwise it is "http://".
std::optional<std::string> proxyForScheme(std::string_view list, std::string_view scheme);

// Whether a bypass list exempts the target from the proxy. Entries are separated by ';', ',' or
// blanks; each is a host name or address with '*' matching any run of characters, compared
// without regard to ASCII case, optionally after "scheme://" (then only for that scheme) and
// followed by ":port" (then only for that port). "<local>" exempts every host name without a dot.
bool bypassesProxy(std::string_view bypassList, const ProxyTarget& target);

} // namespace vorn::net
