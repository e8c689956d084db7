/*
 * Runs reference programs and synchronisation passes for the benchmarks and turns their outcome
 * into figures. Programs go through spawnQuiet and runProgram, and passes through runPass; a
 * failure of either reaches the benchmark library as a skipped run. For peak memory, printPassPeak
 * starts this same executable twice, runMemoryChild in each child writes its own peak to a file,
 * and the parent subtracts the two. A pass changes the working directory and the launcher
 * configuration of the whole process, so passes in one process have to follow one another.
 */
#include "bench/pass_bench_support.h"

#include "core/launcher/config.h"
#include "core/updater/pass/update_pass.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorn::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view memoryChildFlag = "--vorn-memory-child";

long readPeakKiB(const fs::path& file)
{
    // A missing or empty file fails the read before the value is touched, so -1 is what the caller
    // sees.
    long kib = -1;
    std::ifstream(file) >> kib;
    return kib;
}

// Writes VmHWM, the process's peak resident set in KiB, to a file.
bool writePeak(const char* file)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            // Dropping the six characters of the label leaves the number and its unit: "VmHWM:
            // 5120 kB" gives 5120, as stol skips leading blanks and stops at the unit.
            std::ofstream(file) << std::stol(line.substr(6));
            return true;
        }
    }
    return false;
}

} // namespace

ServedBytes bytesServed(const fs::path& log, std::uintmax_t offset,
                        const std::function<bool(std::string_view uri)>& uriMatches)
{
    std::ifstream in(log);
    // The offset has to fall on the start of a line, otherwise the first line is read from its
    // middle.
    in.seekg(static_cast<std::streamoff>(offset));
    ServedBytes served;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string uri;
        int status = 0;
        std::uint64_t bytes = 0;
        // The status is read only to reach the byte count, so a matching request counts whatever
        // its status. Lines that do not parse are passed over.
        if (fields >> uri >> status >> bytes && uriMatches(uri)) {
            served.bytes += bytes;
            ++served.requests;
        }
    }
    return served;
}

std::uintmax_t logSize(const fs::path& log)
{
    std::error_code error;
    const auto size = fs::file_size(log, error);
    return error ? 0 : size;
}

pid_t spawnQuiet(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        // The pointers lead into the caller's strings, which must stay unchanged until the spawn
        // returns. The list needs at least the program's name, since argv[0] is used below.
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

bool runProgram(const std::vector<std::string>& arguments)
{
    const pid_t pid = spawnQuiet(arguments);
    int status = 0;
    // The pid is tested first because waitpid with -1 would wait for any child. A program ended by
    // a signal counts as failed.
    return pid >= 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void runOrSkip(benchmark::State& state, const std::vector<std::string>& arguments)
{
    if (!runProgram(arguments)) {
        state.SkipWithError((arguments[0] + " failed").c_str());
    }
}

void resetFolder(benchmark::State& state, const fs::path& folder)
{
    state.PauseTiming();
    fs::remove_all(folder);
    fs::create_directories(folder);
    // What earlier runs and benchmarks left unwritten is not this run's to flush: a pass's
    // batch flush would wait for it.
    ::sync();
    state.ResumeTiming();
}

Status runPass(const fs::path& folder, const std::string& listUrl)
{
    LauncherConfig config;
    config.Server.FilelistURL = listUrl;
    return runPass(folder, std::move(config));
}

Status runPass(const fs::path& folder, LauncherConfig config)
{
    // Needed even when the last pass used the same path: resetFolder replaces the directory, which
    // leaves the process in the deleted one.
    fs::current_path(folder);
    setLauncherConfig(std::move(config));
    // The HTTPS server of scripts/bench.sh has a certificate of its own.
    net::HttpClient client;
    if (const char* ca = std::getenv("VORN_BENCH_CA")) {
        client.setCaFile(ca);
    }
    return updateFiles(client, nullptr, nullptr);
}

void passOrSkip(benchmark::State& state, const fs::path& folder, const std::string& listUrl)
{
    if (const Status status = runPass(folder, listUrl); !status.ok()) {
        state.SkipWithError(status.error().text.c_str());
    }
}

benchmark::internal::Benchmark* registerPassIntoEmptyFolder(const std::string& name,
                                                            const fs::path& folder,
                                                            const std::string& listUrl)
{
    // Captured by value, because the benchmark runs long after this function has returned.
    return benchmark::RegisterBenchmark(name.c_str(), [folder, listUrl](benchmark::State& state) {
        for (auto _ : state) {
            resetFolder(state, folder);
            passOrSkip(state, folder, listUrl);
        }
    });
}

void printPassPeak(const char* label, const fs::path& workDir, const std::string& listUrl,
                   const std::function<void(const fs::path&)>& prepareFolder, MemoryGoal goal)
{
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string flag(memoryChildFlag);
    const fs::path folder = workDir / "memory";
    const fs::path idleResult = workDir / "idle-peak";
    const fs::path passResult = workDir / "pass-peak";
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (prepareFolder) {
        prepareFolder(folder);
    }
    const bool idleOk = runProgram({self, flag, idleResult.string()});
    const bool passOk = runProgram({self, flag, passResult.string(), folder.string(), listUrl});
    fs::remove_all(folder);
    const long idle = readPeakKiB(idleResult);
    const long pass = readPeakKiB(passResult);
    // The result files keep their names between calls, so an earlier figure may still be there
    // when a child fails; the exit codes rule that out.
    if (!idleOk || !passOk || idle < 0 || pass < 0) {
        std::printf("peak memory: the measuring child failed\n");
        return;
    }
    // With 20480 KiB idle and 71680 KiB for the pass, this gives 50.0 MiB. A figure of exactly 64
    // misses a Below goal of 64 but meets an AtMost one.
    const double above = static_cast<double>(pass - idle) / 1024.0;
    const bool below = goal.bound == MemoryGoal::Bound::Below;
    const bool met = below ? above < goal.mib : above <= goal.mib;
    std::printf("%-58s %6.1f MiB  (idle %.1f MiB, pass %.1f MiB; goal %s %.0f MiB: %s)\n", label,
                above, static_cast<double>(idle) / 1024.0, static_cast<double>(pass) / 1024.0,
                below ? "<" : "at most", goal.mib, met ? "met" : "NOT met");
}

// `--vorn-memory-child RESULT` stays idle; `--vorn-memory-child RESULT FOLDER LIST_URL` runs a
// pass in FOLDER first.
std::optional<int> runMemoryChild(int argc, char** argv)
{
    if (argc < 2 || argv[1] != memoryChildFlag) {
        return std::nullopt;
    }
    if (argc >= 5 && !runPass(argv[3], argv[4]).ok()) {
        return 1;
    }
    // The peak is a high-water mark, so reading it after the pass still covers memory already
    // released. The result path must be absolute, as the pass has changed the working directory.
    return argc >= 3 && writePeak(argv[2]) ? 0 : 2;
}

} // namespace vorn::bench
