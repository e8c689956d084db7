#pragma once

#include <string>

namespace vorn {

// Opens a web address, file or program with the system's handler for it. Does not wait; a
// failure to start the handler is ignored.
void openWithShell(const std::string& target);

} // namespace vorn
