/*
 * Starts a child and gives it up at once, so the caller learns only whether the start succeeded.
 */
#include "core/platform/process.h"

namespace vorn::platform {

Status startDetached(const std::string& program, const std::vector<std::string>& arguments,
                     const StartOptions& options)
{
    auto process = startProcess(program, arguments, options);
    if (!process) {
        return process.error();
    }
    releaseProcess(*process);
    return {};
}

} // namespace vorn::platform
