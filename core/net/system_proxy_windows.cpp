#include "core/net/proxy_rules.h"
#include "core/net/system_proxy.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <windows.h>
#include <winhttp.h>

namespace vorn::net {
namespace {

std::string narrow(const wchar_t* text)
{
    if (text == nullptr || *text == L'\0') {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

std::wstring widen(const std::string& text)
{
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// WinHTTP hands out its texts in GlobalAlloc'ed memory that the caller frees.
void release(wchar_t* text)
{
    if (text != nullptr) {
        GlobalFree(text);
    }
}

// The user's Internet settings as WinHTTP reads them.
struct UserSettings {
    bool autoDetect = false; // WPAD
    std::wstring scriptUrl;  // a proxy script's address; empty: none
    std::string proxy;       // a proxy list; empty: no fixed proxy
    std::string bypass;
};

UserSettings readUserSettings()
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    UserSettings settings;
    // Without settings of the user's to read, requests go direct.
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) {
        return settings;
    }
    settings.autoDetect = config.fAutoDetect != FALSE;
    if (config.lpszAutoConfigUrl != nullptr) {
        settings.scriptUrl = config.lpszAutoConfigUrl;
    }
    settings.proxy = narrow(config.lpszProxy);
    settings.bypass = narrow(config.lpszProxyBypass);
    release(config.lpszAutoConfigUrl);
    release(config.lpszProxy);
    release(config.lpszProxyBypass);
    return settings;
}

ProxyRoute routeThrough(const std::string& list, const std::string& bypass,
                        const ProxyTarget& target)
{
    if (list.empty() || bypassesProxy(bypass, target)) {
        return {ProxyRoute::Kind::Direct, {}};
    }
    if (std::optional<std::string> proxy = proxyForScheme(list, target.scheme)) {
        return {ProxyRoute::Kind::Proxy, std::move(*proxy)};
    }
    return {ProxyRoute::Kind::Direct, {}};
}

// Whether this process can have proxy scripts answer: once finding, fetching or running one
// failed, the fixed settings count for the rest of the run instead of a wait per host.
enum class ScriptState { Untried, Answering, Unavailable };

class Resolver final {
public:
    Resolver() = default;
    ~Resolver()
    {
        if (session != nullptr) {
            WinHttpCloseHandle(session);
        }
    }
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    ProxyRoute routeFor(const std::string& url)
    {
        const std::optional<ProxyTarget> target = proxyTargetOf(url);
        if (!target) {
            return {ProxyRoute::Kind::Direct, {}}; // libcurl refuses the URL itself
        }
        std::unique_lock lock(mutex);
        if (!settings) {
            settings = readUserSettings();
        }
        const UserSettings current = *settings;
        if ((current.autoDetect || !current.scriptUrl.empty()) &&
            script != ScriptState::Unavailable) {
            const std::string key = target->scheme + "://" + target->host;
            if (const auto known = scriptRoutes.find(key); known != scriptRoutes.end()) {
                return known->second;
            }
            const HINTERNET handle = sessionHandle();
            // Finding and running a script may take seconds; other requests need not wait.
            lock.unlock();
            std::optional<ProxyRoute> answer = askScript(handle, current, url, *target);
            lock.lock();
            if (answer) {
                script = ScriptState::Answering;
                scriptRoutes.insert_or_assign(key, *answer);
                return *answer;
            }
            script = ScriptState::Unavailable;
        }
        return routeThrough(current.proxy, current.bypass, *target);
    }

    void forget()
    {
        const std::lock_guard lock(mutex);
        settings.reset();
        script = ScriptState::Untried;
        scriptRoutes.clear();
    }

private:
    // Made once and kept: WinHttpGetProxyForUrl wants a session, which it uses only to fetch the
    // script, directly.
    HINTERNET sessionHandle()
    {
        if (session == nullptr) {
            session = WinHttpOpen(L"Vorn", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
            if (session != nullptr) {
                WinHttpSetTimeouts(session, 5000, 5000, 10000, 10000);
            }
        }
        return session;
    }

    static std::optional<ProxyRoute> askScript(HINTERNET handle, const UserSettings& settings,
                                               const std::string& url, const ProxyTarget& target)
    {
        if (handle == nullptr) {
            return std::nullopt;
        }
        WINHTTP_AUTOPROXY_OPTIONS options{};
        if (settings.autoDetect) {
            options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
            options.dwAutoDetectFlags =
                WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        }
        if (!settings.scriptUrl.empty()) {
            options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
            options.lpszAutoConfigUrl = settings.scriptUrl.c_str();
        }
        options.fAutoLogonIfChallenged = TRUE;
        WINHTTP_PROXY_INFO info{};
        const std::wstring wideUrl = widen(url);
        if (!WinHttpGetProxyForUrl(handle, wideUrl.c_str(), &options, &info)) {
            return std::nullopt;
        }
        ProxyRoute route{ProxyRoute::Kind::Direct, {}};
        if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
            route = routeThrough(narrow(info.lpszProxy), narrow(info.lpszProxyBypass), target);
        }
        release(info.lpszProxy);
        release(info.lpszProxyBypass);
        return route;
    }

    std::mutex mutex; // guards every member below
    std::optional<UserSettings> settings;
    ScriptState script = ScriptState::Untried;
    std::map<std::string, ProxyRoute> scriptRoutes; // by "scheme://host"
    HINTERNET session = nullptr;
};

Resolver& resolver()
{
    static Resolver instance;
    return instance;
}

} // namespace

ProxyRoute systemProxyFor(const std::string& url)
{
    return resolver().routeFor(url);
}

void forgetSystemProxySettings()
{
    resolver().forget();
}

} // namespace vorn::net
