#pragma once
// What the benchmarks of the synchronisation pass share: running reference tools, running a pass
// in a folder, and measuring a pass's peak memory in child processes.

#include "core/common/result.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::bench {

// Runs a program with standard output and error discarded and waits for it; true when it exits
// with 0.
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
void passOrSkip(benchmark::State& state, const std::filesystem::path& folder,
                const std::string& listUrl);
// Registers a benchmark whose every iteration empties `folder` (not timed) and runs one pass
// into it, as a player's first start would.
benchmark::internal::Benchmark* registerPassIntoEmptyFolder(const std::string& name,
                                                            const std::filesystem::path& folder,
                                                            const std::string& listUrl);

// Prints the peak memory of a pass against `listUrl` above that of the same program left idle
// (goal: under 64 MiB), each measured in a fresh child process reporting its own high-water mark
// (a child's resource usage would also count the parent it was started from). The program's main
// calls runMemoryChild first. `prepareFolder`, when given, puts files in the pass's folder first.
void printPassPeak(const char* label, const std::filesystem::path& workDir,
                   const std::string& listUrl,
                   const std::function<void(const std::filesystem::path&)>& prepareFolder = {});

// In a child started by printPassPeak: does its part and gives the exit code. Nothing in any
// other process.
std::optional<int> runMemoryChild(int argc, char** argv);

} // namespace vorn::bench
