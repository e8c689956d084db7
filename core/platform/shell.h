#pragma once

#include <string>

namespace vorn::platform {

// Opens a web address, file or program with the system's handler for it ("rundll32
// url.dll,FileProtocolHandler" on Windows, xdg-open elsewhere). Does not wait; a failure to start
// the handler is ignored.
void openWithShell(const std::string& target);

// Opens a file with the program the system associates with it, minimised where the system
// allows ("cmd /c start /min" on Windows, xdg-open elsewhere). Does not wait; failures are ignored.
void openMinimised(const std::string& path);

} // namespace vorn::platform
