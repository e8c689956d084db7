#pragma once

#include "core/common/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The game installation's settings file, in the working directory. The launcher never writes it.
inline constexpr std::string_view serverSettingsFile = "launcher.ini";

struct LoginServer {
    std::string host;
    std::int64_t port = 0;
};

// [LOGIN_SERVER] IP_0 and Port_0 of an INI file. A port of 0 or below is returned as written; the
// probe that uses it fails on its own.
Result<LoginServer> readServerConfig(const std::string& filePath);

// The configuration's server addresses win over the settings file, which is read afresh at every
// call. Both take a copy of launcherConfig() and keep no state, so they may run on any thread.

// The file server's base address, or empty when none is known.
std::string getServerBaseURL();

// The full address of the file list.
Result<std::string> getServerFileListURL();

// The servers to ask, in turn, for what lies below the base address: getServerBaseURL() first,
// then the second and third bases from the same place (the configuration's `server.base_url_1`
// and `server.base_url_2` when it names an address, otherwise [Server] BaseURL_1 and BaseURL_2
// of the settings file), each without its trailing "/". Empty when getServerBaseURL() is.
std::vector<std::string> getServerBaseURLs();

// The addresses of the file list to ask in turn: getServerFileListURL() (or its error) first,
// then "/filelist.json" below each further base of getServerBaseURLs().
Result<std::vector<std::string>> getServerFileListURLs();

} // namespace vorn
