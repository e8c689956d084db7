/*
 * Holds one mutex across the text, its newline and the flush, and writes by length because a
 * string_view need not end in a null.
 */
#include "core/common/log.h"

#include <cstdio>
#include <mutex>

namespace vorn {

void logLine(std::string_view line)
{
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace vorn
