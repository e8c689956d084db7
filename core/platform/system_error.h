#pragma once

#include <string>

namespace vorn::platform {

// Windows only: the system's message for an error code (GetLastError, WSAGetLastError) as UTF-8,
// without the line break it ends with; the empty text when the system has none.
std::string systemErrorText(unsigned long code);

} // namespace vorn::platform
