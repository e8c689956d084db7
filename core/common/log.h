#pragma once

#include <string_view>

namespace vorn {

// Writes one diagnostic line to standard output and flushes it at once, so no line is lost when
// the launcher quits or is killed. Safe to call from any thread; lines never interleave.
void logLine(std::string_view line);

} // namespace vorn
