#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The system's proxy settings of this process, changed for one test: the environment variables
// libcurl reads on POSIX systems (system_proxy_settings_posix.cpp), the user's Internet settings
// in the registry on Windows (system_proxy_settings_windows.cpp, only ever run in a test's own
// Wine prefix or machine).
namespace vorn::test {

struct ProxySettings {
    std::string http = {};  // "127.0.0.1:PORT" for http requests; empty: none
    std::string https = {}; // for https requests; empty: none
    // Hosts that go direct, in the system's form: no_proxy's ("127.0.0.1,localhost") or the
    // Internet settings' exceptions ("<local>;*.example.com").
    std::string bypass = {};
    // Windows only: the address of a proxy script, used before the fixed proxies.
    std::string scriptUrl = {};
};

// Whether the launcher is made to forget what it learnt of the settings when they change, as
// a new run of it would, or keeps it, as a run that is going on does.
enum class Learnt { Forgotten, Kept };

// Sets the settings from construction until the object goes, then puts back what was there
// before.
class SystemProxySettings final {
public:
    explicit SystemProxySettings(const ProxySettings& settings, Learnt learnt = Learnt::Forgotten);
    ~SystemProxySettings();
    SystemProxySettings(const SystemProxySettings&) = delete;
    SystemProxySettings& operator=(const SystemProxySettings&) = delete;

private:
    Learnt learnt;
    // What was there before: environment variables (or registry values) and their texts.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

} // namespace vorn::test
