/*
 * Runs reference commands side by side in child processes and drops the kernel's page cache, each
 * telling its caller whether it worked.
 */
#include "bench/game_bench_support.h"

#include "bench/pass_bench_support.h"

#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

namespace vorn::bench {

bool runTogether(const std::vector<std::vector<std::string>>& commands)
{
    std::vector<pid_t> children;
    bool ok = true;
    for (const auto& command : commands) {
        const pid_t pid = spawnQuiet(command);
        if (pid < 0) {
            ok = false;
        } else {
            children.push_back(pid);
        }
    }
    // Every started child is waited for, also after one failed to start.
    for (const pid_t pid : children) {
        int status = 0;
        // waitpid comes first and `ok` last, so an earlier failure never skips a wait.
        ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    return ok;
}

bool dropPageCache()
{
    sync();
    std::ofstream control("/proc/sys/vm/drop_caches");
    // The flush forces the write now, so good() sees a refusal.
    control << "3" << std::flush;
    return control.good();
}

} // namespace vorn::bench
