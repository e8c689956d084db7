#pragma once

#include <string>

// Which proxy, if any, a request goes through as the system's settings say, the way browsers
// follow them: system_proxy_posix.cpp, system_proxy_windows.cpp.
namespace vorn::net {

struct ProxyRoute {
    enum class Kind {
        // libcurl reads http_proxy, https_proxy, all_proxy and no_proxy itself (POSIX systems).
        // It ignores an upper-case HTTP_PROXY on purpose: CGI programs get a request's "Proxy:"
        // header under that name.
        CurlEnvironment,
        Direct, // no proxy, whatever the environment says
        Proxy,  // through `proxy`
    };
    Kind kind = Kind::CurlEnvironment;
    std::string proxy; // Kind::Proxy: as libcurl takes it, "http://host:port" or "socks4://..."
};

// The route of a request to `url`. On Windows: the user's Internet settings as WinHTTP reads
// them (WinHttpGetIEProxyConfigForCurrentUser), read once per process; when they turn on
// automatic detection (WPAD) or name a proxy script, the script's answer
// (WinHttpGetProxyForUrl), asked once per scheme and host; without a script, the fixed proxy of
// the settings unless their bypass list exempts the host; else Direct. Elsewhere CurlEnvironment.
// Thread-safe. A script lookup blocks the caller while the script is found, fetched and run.
ProxyRoute systemProxyFor(const std::string& url);

// Forgets the settings and answers learnt so far: the next request reads them anew.
void forgetSystemProxySettings();

} // namespace vorn::net
