/*
 * Prepares one set of inputs from the environment, registers benchmarks that give the same job to
 * vorn's code and to an external program, and prints how the two compare. prepare() hashes the
 * data files, writes the file lists into the served folder and builds a temporary work folder;
 * registerAll() turns the resulting Setup into benchmarks. main() needs this order, because the
 * ratios are read from times collected during the run, and the work folder can go only after the
 * memory measurement has used it.
 */
#include "bench/best_times.h"
#include "bench/pass_bench_support.h"
// Speed and memory of hashing, downloading and the synchronisation pass, each measured beside a
// reference tool in the same run: `openssl dgst -sha256` and `curl`, against a web server on
// 127.0.0.1 that scripts/bench.sh starts. Needs VORN_BENCH_BASE_URL (the server's address of
// VORN_BENCH_DIR) and VORN_BENCH_DIR (holding big.bin and small/0000.bin ... small/1999.bin);
// with VORN_BENCH_TLS_PORT and VORN_BENCH_CA the big file is also fetched over HTTPS.

#include "core/launcher/config.h"
#include "core/updater/fetch/download.h"
#include "core/updater/hashing/file_digest.h"
#include "core/updater/pass/update_pass.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vorn::bench;

constexpr int smallFileCount = 2000;

// Filled once by prepare() and only read afterwards. The TLS strings stay empty unless both TLS
// variables are set, and registerAll() takes an empty tlsBigListUrl to mean that the HTTPS pair is
// left out.
struct Setup {
    std::string baseUrl; // ends with "/"
    fs::path dataDir;
    fs::path workDir;
    fs::path bigFile;
    std::vector<fs::path> smallFiles;
    std::string smallListUrl;
    std::string bigListUrl;
    // The same file over HTTPS (HTTP/2) from the second server of scripts/bench.sh, when it runs.
    std::string tlsBigUrl;
    std::string tlsBigListUrl;
    std::string caFile;
    fs::path curlConfig;
};

// Zero-padded to four digits, so 7 gives "small/0007.bin". The same text serves as a path below
// the data folder, as the list's name and path, and as the end of the URL, so it has to match the
// files on disk exactly.
std::string smallName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "small/%04d.bin", i);
    return name;
}

// Writes a list of (name, SHA-256) entries whose URLs are `baseUrl` (ending with "/") + name.
void writeList(const std::string& baseUrl, const fs::path& file,
               const std::vector<std::pair<std::string, std::string>>& entries)
{
    nlohmann::json list;
    list["files"] = nlohmann::json::array();
    for (const auto& [name, sha256] : entries) {
        list["files"].push_back(
            {{"name", name}, {"path", name}, {"url", baseUrl + name}, {"sha256", sha256}});
    }
    // The temporary stream is closed at the end of this statement, so the list is completely
    // written before anything can request it.
    std::ofstream(file) << list.dump();
}

std::optional<Setup> prepare()
{
    const char* base = std::getenv("VORN_BENCH_BASE_URL");
    const char* dir = std::getenv("VORN_BENCH_DIR");
    if (base == nullptr || dir == nullptr) {
        return std::nullopt;
    }
    Setup setup;
    setup.baseUrl = base;
    if (!setup.baseUrl.ends_with('/')) {
        setup.baseUrl += '/';
    }
    setup.dataDir = fs::absolute(dir);
    setup.bigFile = setup.dataDir / "big.bin";
    std::vector<std::pair<std::string, std::string>> small;
    for (int i = 0; i < smallFileCount; ++i) {
        setup.smallFiles.push_back(setup.dataDir / smallName(i));
        // The digests in the list come from the files as they are now, so regenerated data needs
        // no separate list of hashes.
        small.emplace_back(smallName(i), vorn::computeFileHash(setup.smallFiles.back().string()));
    }
    // The lists go into the data folder because the server delivers that folder: a file written
    // there can be fetched as baseUrl plus its name.
    writeList(setup.baseUrl, setup.dataDir / "bench-small-list.json", small);
    const std::vector<std::pair<std::string, std::string>> big = {
        {"big.bin", vorn::computeFileHash(setup.bigFile.string())}};
    writeList(setup.baseUrl, setup.dataDir / "bench-big-list.json", big);
    const char* tlsPort = std::getenv("VORN_BENCH_TLS_PORT");
    const char* ca = std::getenv("VORN_BENCH_CA");
    if (tlsPort != nullptr && ca != nullptr) {
        setup.caFile = ca;
        const std::string tlsBase = std::string("https://127.0.0.1:") + tlsPort + "/";
        setup.tlsBigUrl = tlsBase + "big.bin";
        writeList(tlsBase, setup.dataDir / "bench-big-tls-list.json", big);
        // Only the URL of big.bin inside this list is HTTPS; the list itself is still fetched from
        // the plain server.
        setup.tlsBigListUrl = setup.baseUrl + "bench-big-tls-list.json";
    }
    setup.smallListUrl = setup.baseUrl + "bench-small-list.json";
    setup.bigListUrl = setup.baseUrl + "bench-big-list.json";

    // mkdtemp replaces the six X characters in place, so the text must be a modifiable string, and
    // afterwards it holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "vorn-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return std::nullopt;
    }
    setup.workDir = pattern;
    // "current" holds every small file as listed; the other folders are emptied before each run.
    fs::create_directories(setup.workDir / "current/small");
    // These are copies, so a pass working in "current" does not touch the files that the server
    // delivers and the digests were taken from.
    for (int i = 0; i < smallFileCount; ++i) {
        fs::copy_file(setup.smallFiles[i], setup.workDir / "current" / smallName(i));
    }
    setup.curlConfig = setup.workDir / "curl-small.conf";
    std::ofstream config(setup.curlConfig);
    // curl pairs the outputs with the URLs in order, so each url line is followed by its own
    // output line. With one config file a single curl process fetches all the files and can reuse
    // its connections, instead of paying for 2,000 process starts.
    for (int i = 0; i < smallFileCount; ++i) {
        config << "url = \"" << setup.baseUrl << smallName(i) << "\"\n"
               << "output = \"" << (setup.workDir / "curl" / smallName(i)).string() << "\"\n";
    }
    return setup;
}

// Registering runs nothing yet: the bodies are called from RunSpecifiedBenchmarks, after this
// function has returned. The lambdas therefore capture Setup, paths and arguments by value; a
// captured reference to a local such as `work` or `dgst` would dangle by then.
void registerAll(const Setup& s)
{
    const fs::path work = s.workDir;
    // One iteration per repetition, as a single run is already a whole job. Wall-clock time is
    // used because the reference tools work in a child process, whose CPU time would not show up
    // in this process's own.
    auto configure = [](benchmark::internal::Benchmark* b) {
        b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    };

    configure(benchmark::RegisterBenchmark("hash_1GiB/computeFileHash", [s](auto& state) {
        for (auto _ : state) {
            // An empty digest means failure. The run is marked as an error, because a hash that
            // gave up early would otherwise look like a very fast one.
            if (vorn::computeFileHash(s.bigFile.string()).empty()) {
                state.SkipWithError("hash failed");
            }
        }
    }));
    configure(benchmark::RegisterBenchmark("hash_1GiB/openssl_dgst", [s](auto& state) {
        for (auto _ : state) {
            runOrSkip(state, {"openssl", "dgst", "-sha256", s.bigFile.string()});
        }
    }));

    configure(benchmark::RegisterBenchmark("download_1GiB/downloadFile", [s, work](auto& state) {
        for (auto _ : state) {
            resetFolder(state, work / "ours");
            if (auto status =
                    vorn::downloadFile(s.baseUrl + "big.bin", (work / "ours/big.bin").string());
                !status.ok()) {
                state.SkipWithError(status.error().text.c_str());
            }
        }
    }));
    configure(benchmark::RegisterBenchmark("download_1GiB/curl", [s, work](auto& state) {
        for (auto _ : state) {
            resetFolder(state, work / "curl");
            runOrSkip(state, {"curl", "-s", "-o", (work / "curl/big.bin").string(),
                              s.baseUrl + "big.bin"});
        }
    }));

    // The pass as players meet a big download: list, transfer loop, digest, flush to the disk.
    configure(registerPassIntoEmptyFolder("download_1GiB/pass", work / "ours", s.bigListUrl));
    if (!s.tlsBigListUrl.empty()) {
        configure(
            registerPassIntoEmptyFolder("download_1GiB_tls/pass", work / "ours", s.tlsBigListUrl));
        configure(benchmark::RegisterBenchmark("download_1GiB_tls/curl", [s, work](auto& state) {
            for (auto _ : state) {
                resetFolder(state, work / "curl");
                runOrSkip(state, {"curl", "-s", "--cacert", s.caFile, "-o",
                                  (work / "curl/big.bin").string(), s.tlsBigUrl});
            }
        }));
    }

    configure(registerPassIntoEmptyFolder("small_2000_missing/updateFiles", work / "ours",
                                          s.smallListUrl));
    configure(benchmark::RegisterBenchmark("small_2000_missing/curl", [s, work](auto& state) {
        for (auto _ : state) {
            // curl is not given --create-dirs, so the folder named in the config's output lines,
            // "curl/small", has to exist before it starts.
            resetFolder(state, work / "curl/small");
            runOrSkip(state, {"curl", "-s", "-K", s.curlConfig.string()});
        }
    }));

    // The folder is deliberately not reset here: prepare() filled it with copies that match the
    // listed digests, so this measures the check of files that are already current.
    configure(
        benchmark::RegisterBenchmark("small_2000_current/updateFiles", [s, work](auto& state) {
            for (auto _ : state) {
                passOrSkip(state, work / "current", s.smallListUrl);
            }
        }));
    // The long argument list is built once at registration, which keeps its construction out of
    // the timed loop. One openssl process receives all the paths.
    std::vector<std::string> dgst = {"openssl", "dgst", "-sha256"};
    for (int i = 0; i < smallFileCount; ++i) {
        dgst.push_back((work / "current" / smallName(i)).string());
    }
    configure(benchmark::RegisterBenchmark("small_2000_current/openssl_dgst", [dgst](auto& state) {
        for (auto _ : state) {
            runOrSkip(state, dgst);
        }
    }));
}

} // namespace

int main(int argc, char** argv)
{
    // When this returns a code, the process was started for a memory measurement and ends here,
    // before prepare() would hash and copy all the data again.
    if (const auto code = runMemoryChild(argc, argv)) {
        return *code;
    }
    const std::optional<Setup> setup = prepare();
    if (!setup) {
        std::printf("updater_bench: VORN_BENCH_BASE_URL and VORN_BENCH_DIR are not set (or the "
                    "work folder cannot be made); scripts/bench.sh sets them. Nothing measured.\n");
        // Exit code 0, so running the program without its environment does not count as a failure.
        return 0;
    }
    // Repetitions of different benchmarks take turns, so a busy moment of the machine does not
    // fall on one side of a comparison only.
    // Defaults that the command line may override.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string repetitions = "--benchmark_repetitions=5";
    // The defaults stand before the user's arguments because the last occurrence of a flag wins:
    // with --benchmark_repetitions=3 on the command line, 3 replaces the 5 given here.
    std::vector<char*> arguments = {argv[0], interleave.data(), repetitions.data()};
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());

    registerAll(*setup);
    // Passed as the display reporter, so it receives the results as they come in; it is complete
    // only once RunSpecifiedBenchmarks has returned.
    vorn::bench::BestTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    benchmark::Shutdown();

    std::printf("\nRatios of the best runs:\n");
    // Both sides handle the same bytes, so the throughput ratio ours / reference equals the time
    // ratio reference / ours. That is why the throughput rows name the reference first, while the
    // two time rows at the end name the pass first.
    vorn::bench::printRatio(times, "hash: computeFileHash / openssl dgst throughput",
                            "hash_1GiB/openssl_dgst", "hash_1GiB/computeFileHash", {true, 0.95});
    vorn::bench::printRatio(times, "download: downloadFile / curl -o throughput",
                            "download_1GiB/curl", "download_1GiB/downloadFile", {true, 0.9});
    vorn::bench::printRatio(times, "download: the pass / curl -o throughput", "download_1GiB/curl",
                            "download_1GiB/pass", {true, 0.95});
    vorn::bench::printRatio(times, "download over HTTPS: the pass / curl -o throughput",
                            "download_1GiB_tls/curl", "download_1GiB_tls/pass", {true, 0.95});
    vorn::bench::printRatio(times, "2,000 missing files: pass / one curl time",
                            "small_2000_missing/updateFiles", "small_2000_missing/curl",
                            {false, 1.0});
    vorn::bench::printRatio(times, "2,000 current files: pass / openssl dgst time",
                            "small_2000_current/updateFiles", "small_2000_current/openssl_dgst",
                            {false, 1.0});
    printPassPeak("peak memory of a 1 GiB pass above idle", setup->workDir, setup->bigListUrl);
    // Leaves the work folder before deleting it, so the process is not left with a working
    // directory that no longer exists.
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(setup->workDir);
    return 0;
}
