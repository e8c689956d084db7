#pragma once
// What the benchmarks of the synchronisation pass share: running reference tools, running a pass
// in a folder, and measuring a pass's peak memory in child processes.

#include "core/common/result.h"
#include "core/launcher/config.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace vorn::bench {

// Starts a program with standard output and error discarded; its process id, or -1 when it could
// not be started. The caller waits for it.
pid_t spawnQuiet(const std::vector<std::string>& arguments);
// Runs a program so and waits for it; true when it exits with 0.
bool runProgram(const std::vector<std::string>& arguments);
void runOrSkip(benchmark::State& state, const std::vector<std::string>& arguments);

// Empties a folder and hands what the system holds unwritten to the disk, without timing it.
void resetFolder(benchmark::State& state, const std::filesystem::path& folder);

// What a web server sent as its access log of scripts/bench.sh tells it ("URI STATUS BYTES" a
// line): the body bytes and the number of requests for the URIs that `uriMatches` takes, in the
// lines from `offset` on.
struct ServedBytes {
    std::uint64_t bytes = 0;
    int requests = 0;
};
ServedBytes bytesServed(const std::filesystem::path& log, std::uintmax_t offset,
                        const std::function<bool(std::string_view uri)>& uriMatches);
// The access log's size now, an offset for bytesServed; 0 when it cannot be read.
std::uintmax_t logSize(const std::filesystem::path& log);

// One pass in `folder` (which becomes the working directory) against the list at `listUrl`.
Status runPass(const std::filesystem::path& folder, const std::string& listUrl);
// The same with `config` in force; its Server.FilelistURL names the list. Both trust
// VORN_BENCH_CA, the certificate of scripts/bench.sh's HTTPS server.
Status runPass(const std::filesystem::path& folder, LauncherConfig config);
void passOrSkip(benchmark::State& state, const std::filesystem::path& folder,
                const std::string& listUrl);
// Registers a benchmark whose every iteration empties `folder` (not timed) and runs one pass
// into it, as a player's first start would.
benchmark::internal::Benchmark* registerPassIntoEmptyFolder(const std::string& name,
                                                            const std::filesystem::path& folder,
                                                            const std::string& listUrl);

// A goal for a pass's peak memory above the idle program: under `mib`, or at most `mib`.
struct MemoryGoal {
    enum class Bound { Below, AtMost };
    double mib = 64;
    Bound bound = Bound::Below;
};

// Prints the peak memory of a pass against `listUrl` above that of the same program left idle,
// against `goal`, each measured in a fresh child process reporting its own high-water mark (a
// child's resource usage would also count the parent it was started from). The program's main
// calls runMemoryChild first. `prepareFolder`, when given, puts files in the pass's folder first.
void printPassPeak(const char* label, const std::filesystem::path& workDir,
                   const std::string& listUrl,
                   const std::function<void(const std::filesystem::path&)>& prepareFolder = {},
                   MemoryGoal goal = {});

// In a child started by printPassPeak: does its part and gives the exit code. Nothing in any
// other process.
std::optional<int> runMemoryChild(int argc, char** argv);

} // namespace vorn::bench
