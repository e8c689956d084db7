/*
 * Swaps this process's proxy environment variables for the lifetime of the object. The constructor
 * notes each old value before overwriting it, and the destructor replays those notes. Objects that
 * overlap must therefore go in reverse order of their making, or an outdated value is put back.
 */
#include "core/net/system_proxy.h"
#include "tests/support/process_shim.h"
#include "tests/support/system_proxy_settings.h"

#include <cstdlib>

namespace vorn::test {
namespace {

std::optional<std::string> environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

SystemProxySettings::SystemProxySettings(const ProxySettings& settings, Learnt learnt)
    : learnt(learnt)
{
    // An empty setting becomes nullopt, so its variable is removed, not set to an empty text.
    const auto valueOf = [](const std::string& text) {
        return text.empty() ? std::nullopt : std::optional<std::string>(text);
    };
    // Every variable libcurl reads, so that none from the machine's environment takes part.
    const std::pair<const char*, std::optional<std::string>> wanted[] = {
        {"http_proxy", valueOf(settings.http)},
        {"https_proxy", valueOf(settings.https)},
        {"no_proxy", valueOf(settings.bypass)},
        {"HTTPS_PROXY", std::nullopt},
        {"NO_PROXY", std::nullopt},
        {"all_proxy", std::nullopt},
        {"ALL_PROXY", std::nullopt},
    };
    for (const auto& [name, value] : wanted) {
        saved.emplace_back(name, environmentValue(name));
        setEnvironment(name, value);
    }
    // Comes after the loop, so that whatever is learnt next comes from the new values.
    if (learnt == Learnt::Forgotten) {
        net::forgetSystemProxySettings();
    }
}

SystemProxySettings::~SystemProxySettings()
{
    for (const auto& [name, value] : saved) {
        setEnvironment(name, value);
    }
    if (learnt == Learnt::Forgotten) {
        net::forgetSystemProxySettings();
    }
}

} // namespace vorn::test
