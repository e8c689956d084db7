#include "common/background_task.h"
#include "platform/shell.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace vorn {

void openWithShell(const std::string& target)
{
    std::string program = "xdg-open";
    std::string argument = target;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
        return;
    }
    // Reaped in the background so that no zombie is left behind.
    runInBackground([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    });
}

} // namespace vorn
