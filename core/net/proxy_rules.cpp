#include "core/net/proxy_rules.h"

#include "core/common/text.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace vorn::net {
namespace {

std::vector<std::string_view> entriesOf(std::string_view list, std::string_view separators)
{
    std::vector<std::string_view> entries;
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t end = std::min(list.find_first_of(separators, at), list.size());
        if (end > at) {
            entries.push_back(list.substr(at, end - at));
        }
        at = end + 1;
    }
    return entries;
}

std::optional<int> portOf(std::string_view digits)
{
    int port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        port < 0 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

// '*' matches any run of characters, none included; both sides are already lower case.
bool matchesPattern(std::string_view pattern, std::string_view text)
{
    std::size_t p = 0;
    std::size_t t = 0;
    std::optional<std::size_t> star;
    std::size_t starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            starText = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star) {
            p = *star + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// One bypass entry, lower case, against the target.
bool entryExempts(std::string_view entry, const ProxyTarget& target)
{
    if (entry == "<local>") {
        return target.host.find('.') == std::string::npos;
    }
    if (const std::size_t scheme = entry.find("://"); scheme != std::string_view::npos) {
        if (entry.substr(0, scheme) != target.scheme) {
            return false;
        }
        entry.remove_prefix(scheme + 3);
    }
    std::string_view host = entry;
    std::optional<int> port;
    if (entry.starts_with('[')) {
        const std::size_t close = entry.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        host = entry.substr(1, close - 1);
        if (close + 1 < entry.size()) {
            if (entry[close + 1] != ':' || !(port = portOf(entry.substr(close + 2)))) {
                return false;
            }
        }
    } else if (const std::size_t colon = entry.find(':');
               colon != std::string_view::npos && entry.find(':', colon + 1) == std::string::npos) {
        host = entry.substr(0, colon);
        if (!(port = portOf(entry.substr(colon + 1)))) {
            return false;
        }
    }
    return (!port || *port == target.port) && matchesPattern(host, target.host);
}

} // namespace

std::optional<ProxyTarget> proxyTargetOf(std::string_view url)
{
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) {
        return std::nullopt;
    }
    ProxyTarget target;
    target.scheme = asciiLower(url.substr(0, schemeEnd));
    std::string_view authority = url.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || (port = rest.substr(1)).empty())) {
            return std::nullopt;
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) {
        return std::nullopt;
    }
    target.host = asciiLower(host);
    if (!port.empty()) {
        const std::optional<int> number = portOf(port);
        if (!number) {
            return std::nullopt;
        }
        target.port = *number;
    } else {
        target.port = target.scheme == "https" ? 443 : 80;
    }
    return target;
}

std::optional<std::string> proxyForScheme(std::string_view list, std::string_view scheme)
{
    // Ranked from the most to the least specific; the first entry of the best rank is taken.
    enum class Fit { Scheme, AnyScheme, Socks, None };
    Fit best = Fit::None;
    std::string chosen;
    const std::string wanted = asciiLower(scheme);
    for (std::string_view entry : entriesOf(list, "; \t\r\n")) {
        Fit fit = Fit::AnyScheme;
        const std::size_t equals = entry.find('=');
        if (equals != std::string_view::npos && equals < entry.find("://")) {
            const std::string name = asciiLower(entry.substr(0, equals));
            fit = name == wanted ? Fit::Scheme : name == "socks" ? Fit::Socks : Fit::None;
            entry.remove_prefix(equals + 1);
        }
        if (entry.empty() || fit >= best) {
            continue;
        }
        best = fit;
        if (entry.find("://") != std::string_view::npos) {
            chosen = std::string(entry);
        } else {
            chosen = (fit == Fit::Socks ? "socks4://" : "http://") + std::string(entry);
        }
    }
    if (best == Fit::None) {
        return std::nullopt;
    }
    return chosen;
}

bool bypassesProxy(std::string_view bypassList, const ProxyTarget& target)
{
    for (const std::string_view entry : entriesOf(bypassList, ";, \t\r\n")) {
        if (entryExempts(asciiLower(entry), target)) {
            return true;
        }
    }
    return false;
}

} // namespace vorn::net
