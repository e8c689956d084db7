/*
 * Passes targets to helper programs that Windows provides, started with their own window hidden.
 */
#include "core/platform/process.h"
#include "core/platform/shell.h"

namespace vorn::platform {

void openWithShell(const std::string& target)
{
    (void)startDetached("rundll32", {"url.dll,FileProtocolHandler", target}, {.hideWindow = true});
}

// start takes a first quoted argument as the window title; the argument before the path fills that
// place.
void openMinimised(const std::string& path)
{
    (void)startDetached("cmd", {"/c", "start", "/min", "", path}, {.hideWindow = true});
}

} // namespace vorn::platform
