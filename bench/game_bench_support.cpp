#include "bench/game_bench_support.h"

#include "bench/pass_bench_support.h"
#include "core/net/http_client.h"
#include "core/updater/pass/update_pass.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorn::bench {
namespace {

namespace fs = std::filesystem;

// The flag that runMemoryChild (pass_bench_support.cpp) answers to; its children write their
// VmHWM in KiB to the file named after it.
constexpr const char* memoryChildFlag = "--vorn-memory-child";

long readPeakKiB(const fs::path& file)
{
    long kib = -1;
    std::ifstream(file) >> kib;
    return kib;
}

pid_t spawnQuiet(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

} // namespace

Status runPassWithConfig(const fs::path& folder, LauncherConfig config)
{
    fs::current_path(folder);
    setLauncherConfig(std::move(config));
    net::HttpClient client;
    if (const char* ca = std::getenv("VORN_BENCH_CA")) {
        client.setCaFile(ca);
    }
    return updateFiles(client, nullptr, nullptr);
}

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
        ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    return ok;
}

bool dropPageCache()
{
    sync();
    std::ofstream control("/proc/sys/vm/drop_caches");
    control << "3" << std::flush;
    return control.good();
}

void printPassPeakWithGoal(const char* label, const fs::path& workDir, const std::string& listUrl,
                           double goalMiB)
{
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path folder = workDir / "memory-goal";
    const fs::path idleResult = workDir / "idle-peak";
    const fs::path passResult = workDir / "pass-peak";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const bool idleOk = runProgram({self, memoryChildFlag, idleResult.string()});
    const bool passOk =
        runProgram({self, memoryChildFlag, passResult.string(), folder.string(), listUrl});
    fs::remove_all(folder);
    const long idle = readPeakKiB(idleResult);
    const long pass = readPeakKiB(passResult);
    if (!idleOk || !passOk || idle < 0 || pass < 0) {
        std::printf("%-58s the measuring child failed\n", label);
        return;
    }
    const double above = static_cast<double>(pass - idle) / 1024.0;
    std::printf("%-58s %6.1f MiB  (idle %.1f MiB, pass %.1f MiB; goal at most %.0f MiB: %s)\n",
                label, above, static_cast<double>(idle) / 1024.0,
                static_cast<double>(pass) / 1024.0, goalMiB, above <= goalMiB ? "met" : "NOT met");
}

} // namespace vorn::bench
