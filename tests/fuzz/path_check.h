#pragma once

#include "core/platform/paths.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace vorn::test {

// Runs the path guard on a path from outside and aborts when what it lets through could reach
// outside the working directory or is no name Windows can hold: the cleaned form must be
// relative, use "/" only and hold no "." or ".." step, and no step may have a NameFault.
inline void checkPathGuard(std::string_view path)
{
    const auto cleaned = cleanPathInsideWorkingDir(path);
    if (!cleaned) {
        return;
    }
    const std::string_view text = *cleaned;
    if (text.empty() || text.front() == '/' ||
        text.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
        std::abort();
    }
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        const std::string_view step = text.substr(start, end - start);
        if (step == "." || step == ".." || windowsNameFault(step) != NameFault::None) {
            std::abort();
        }
        start = end + 1;
    }
}

} // namespace vorn::test
