/*
 * Both functions do the same here, since xdg-open has no option to open a window minimised.
 */
#include "core/platform/process.h"
#include "core/platform/shell.h"

namespace vorn::platform {

void openWithShell(const std::string& target)
{
    (void)startDetached("xdg-open", {target});
}

void openMinimised(const std::string& path)
{
    (void)startDetached("xdg-open", {path});
}

} // namespace vorn::platform
