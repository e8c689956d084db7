#pragma once

#include "core/launcher/config.h"

#include <cstdint>
#include <string>

namespace vorn {

// Tells whether the login server takes a connection and the 7-byte probe frame. Nothing is read
// back. Blocks for up to about 3 seconds; reports failures as lines on standard output.
bool checkServerStatus(const std::string& ip, std::int64_t port);

enum class ServerState { ConfigError, Up, Down };

// The main window's status check: the login server comes from the configuration when it names
// a host and a positive port, else from "launcher.ini". A settings file that cannot give an
// address is reported on standard output and gives ConfigError.
ServerState probeLoginServer(const ServerSection& server);

} // namespace vorn
