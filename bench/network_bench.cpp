#include "bench/best_times.h"
#include "bench/pass_bench_support.h"
// The synchronisation pass as players meet it: far from the server, with a cut transfer to resume,
// and on a machine whose cores can share the hashing. A delay proxy (tests/support/delay_proxy)
// in front of the web server that scripts/bench.sh starts adds the round trip; the references,
// `curl` and `openssl dgst`, run in the same run. Needs VORN_BENCH_BASE_URL (the server's address
// of VORN_BENCH_DIR, http://127.0.0.1:PORT/), VORN_BENCH_DIR (holding big.bin, small/0000.bin ...
// small/1999.bin and medium/000.bin ... medium/255.bin), VORN_BENCH_DELAY_PROXY (the proxy
// program) and VORN_BENCH_ACCESS_LOG (the server's access log: URI, status, body bytes).
//
// The sequential figure is one keep-alive `curl` without --parallel through the same proxy: the
// pass has no setting for the number of transfers it overlaps.

#include "core/launcher/config.h"
#include "core/updater/hashing/file_digest.h"
#include "core/updater/pass/update_pass.h"
#include "tests/support/delay_proxy_process.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vorn::bench;
using vorn::test::DelayProxyProcess;

constexpr int smallFileCount = 2000;
constexpr int mediumFileCount = 256;
constexpr int roundTripMs = 50;
constexpr std::uint64_t bigSize = std::uint64_t{1} << 30;

std::string numbered(const char* pattern, int i)
{
    char name[32];
    std::snprintf(name, sizeof name, pattern, i);
    return name;
}

std::string smallName(int i)
{
    return numbered("small/%04d.bin", i);
}

std::string mediumName(int i)
{
    return numbered("medium/%03d.bin", i);
}

std::vector<std::string> allNames(int count, std::string (*name)(int))
{
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        names.push_back(name(i));
    }
    return names;
}

struct Setup {
    std::string baseUrl; // ends with "/"
    int serverPort = 0;
    fs::path dataDir;
    fs::path workDir;
    std::string proxyProgram;
    fs::path accessLog;
    int tlsPort = 0;    // the same files over HTTPS with HTTP/2; 0: not served
    std::string caFile; // its certificate
};

std::string urlAt(int port, const std::string& path, const char* scheme = "http")
{
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/" + path;
}

// Writes a list of `names` in the data folder, their URLs on `port`; returns the list's name.
std::string writeList(const Setup& setup, const std::string& listName, int port,
                      const std::vector<std::string>& names, const char* scheme = "http")
{
    nlohmann::json list;
    list["files"] = nlohmann::json::array();
    for (const std::string& name : names) {
        list["files"].push_back(
            {{"name", name},
             {"path", name},
             {"url", urlAt(port, name, scheme)},
             {"sha256", vorn::computeFileHash((setup.dataDir / name).string())}});
    }
    std::ofstream(setup.dataDir / listName) << list.dump();
    return listName;
}

std::optional<Setup> prepare()
{
    const char* base = std::getenv("VORN_BENCH_BASE_URL");
    const char* dir = std::getenv("VORN_BENCH_DIR");
    const char* proxy = std::getenv("VORN_BENCH_DELAY_PROXY");
    const char* log = std::getenv("VORN_BENCH_ACCESS_LOG");
    if (base == nullptr || dir == nullptr || proxy == nullptr || log == nullptr) {
        return std::nullopt;
    }
    Setup setup;
    setup.baseUrl = base;
    if (!setup.baseUrl.ends_with('/')) {
        setup.baseUrl += '/';
    }
    const auto colon = setup.baseUrl.rfind(':');
    setup.serverPort =
        colon == std::string::npos ? 0 : std::atoi(setup.baseUrl.c_str() + colon + 1);
    setup.dataDir = fs::absolute(dir);
    setup.proxyProgram = proxy;
    setup.accessLog = log;
    std::string pattern = (fs::temp_directory_path() / "vorn-netbench-XXXXXX").string();
    if (setup.serverPort <= 0 || mkdtemp(pattern.data()) == nullptr) {
        return std::nullopt;
    }
    setup.workDir = pattern;
    if (const char* tls = std::getenv("VORN_BENCH_TLS_PORT")) {
        setup.tlsPort = std::atoi(tls);
    }
    if (const char* ca = std::getenv("VORN_BENCH_CA")) {
        setup.caFile = ca;
    }
    return setup;
}

// 2,000 files of 4 KiB through a 50 ms round trip: the pass, curl with six parallel transfers,
// and one keep-alive curl fetching one file after another.
void registerFarSmallFiles(const Setup& s, int proxyPort)
{
    const std::vector<std::string> names = allNames(smallFileCount, smallName);
    const std::string listUrl =
        urlAt(proxyPort, writeList(s, "bench-far-small-list.json", proxyPort, names));
    const fs::path config = s.workDir / "curl-far-small.conf";
    {
        std::ofstream out(config);
        for (const std::string& name : names) {
            out << "url = \"" << urlAt(proxyPort, name) << "\"\n"
                << "output = \"" << (s.workDir / "curl" / name).string() << "\"\n";
        }
    }
    const fs::path work = s.workDir;
    auto once = [](benchmark::internal::Benchmark* b) {
        b->Iterations(1)->Repetitions(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    };
    once(registerPassIntoEmptyFolder("far_small_2000/updateFiles", work / "ours", listUrl));
    once(
        benchmark::RegisterBenchmark("far_small_2000/curl_parallel_6", [work, config](auto& state) {
            for (auto _ : state) {
                resetFolder(state, work / "curl/small");
                runOrSkip(state, {"curl", "-s", "--parallel", "--parallel-max", "6", "-K",
                                  config.string()});
            }
        }));
    once(
        benchmark::RegisterBenchmark("far_small_2000/curl_sequential", [work, config](auto& state) {
            for (auto _ : state) {
                resetFolder(state, work / "curl/small");
                runOrSkip(state, {"curl", "-s", "-K", config.string()});
            }
        }));
}

// The same 2,000 files over HTTPS with HTTP/2 through the same round trip: the pass, curl with
// up to 100 transfers over one connection, and the pass's figure against the sequential one of
// registerFarSmallFiles. The list comes over plain HTTP, as the other benchmarks' lists do.
void registerFarSmallFilesHttp2(const Setup& s, int proxyPort, int tlsProxyPort)
{
    const std::vector<std::string> names = allNames(smallFileCount, smallName);
    const std::string listUrl =
        urlAt(proxyPort, writeList(s, "bench-far-h2-list.json", tlsProxyPort, names, "https"));
    const fs::path config = s.workDir / "curl-far-h2.conf";
    {
        std::ofstream out(config);
        for (const std::string& name : names) {
            out << "url = \"" << urlAt(tlsProxyPort, name, "https") << "\"\n"
                << "output = \"" << (s.workDir / "curl" / name).string() << "\"\n";
        }
    }
    const fs::path work = s.workDir;
    // A run takes about as long as a few round trips of TLS set-up, so the best of three counts.
    auto thrice = [](benchmark::internal::Benchmark* b) {
        b->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
    };
    thrice(registerPassIntoEmptyFolder("far_small_2000_h2/updateFiles", work / "ours", listUrl));
    thrice(benchmark::RegisterBenchmark(
        "far_small_2000_h2/curl_parallel_100", [work, config, ca = s.caFile](auto& state) {
            for (auto _ : state) {
                resetFolder(state, work / "curl/small");
                runOrSkip(state, {"curl", "-s", "--http2", "--cacert", ca, "--parallel",
                                  "--parallel-max", "100", "-K", config.string()});
            }
        }));
}

// 256 files of 4 MiB that are all current: the pass (which only fetches the list) against one
// `openssl dgst -sha256` process over the same files. Both read them from the page cache.
void registerCurrentFiles(const Setup& s)
{
    const std::vector<std::string> names = allNames(mediumFileCount, mediumName);
    const std::string listUrl =
        s.baseUrl + writeList(s, "bench-medium-list.json", s.serverPort, names);
    const fs::path current = s.workDir / "current";
    fs::create_directories(current / "medium");
    std::vector<std::string> dgst = {"openssl", "dgst", "-sha256"};
    for (const std::string& name : names) {
        fs::copy_file(s.dataDir / name, current / name);
        dgst.push_back((current / name).string());
    }
    auto repeated = [](benchmark::internal::Benchmark* b) {
        b->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
    };
    repeated(benchmark::RegisterBenchmark("current_256x4MiB/updateFiles",
                                          [current, listUrl](auto& state) {
                                              for (auto _ : state) {
                                                  passOrSkip(state, current, listUrl);
                                              }
                                          }));
    repeated(benchmark::RegisterBenchmark("current_256x4MiB/openssl_dgst", [dgst](auto& state) {
        for (auto _ : state) {
            runOrSkip(state, dgst);
        }
    }));
}

// A 1 GiB file whose transfer the server side cuts at 90 %: the next pass should fetch only the
// rest and end with the verified file. The proxy closes every connection once 90 % of the file
// (and the list before it) has gone through, then forwards as usual, so both passes use the same
// URLs.
void printResume(const Setup& s)
{
    const fs::path folder = s.workDir / "resume";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::uint64_t listBytes = 1024; // the list's answer, a little more than its size
    const std::uint64_t cutAt = bigSize / 10 * 9 + listBytes;
    DelayProxyProcess proxy(s.proxyProgram, s.serverPort, 0, cutAt);
    if (proxy.port() == 0) {
        std::printf("resume: the delay proxy did not start\n");
        return;
    }
    const std::string listUrl =
        urlAt(proxy.port(), writeList(s, "bench-resume-list.json", proxy.port(), {"big.bin"}));
    const std::uintmax_t start = logSize(s.accessLog);
    const auto bigFile = [](std::string_view uri) { return uri == "/big.bin"; };
    const vorn::Status first = runPass(folder, listUrl);
    // The server logs the cut request once it notices the closed connection.
    int cutRequests = 0;
    std::uint64_t firstBytes = 0;
    for (int i = 0; i < 100 && cutRequests == 0; ++i) {
        const ServedBytes served = bytesServed(s.accessLog, start, bigFile);
        firstBytes = served.bytes;
        cutRequests = served.requests;
        if (cutRequests == 0) {
            usleep(100 * 1000);
        }
    }
    const std::uintmax_t before = logSize(s.accessLog);
    const vorn::Status second = runPass(folder, listUrl);
    const std::uint64_t secondBytes = bytesServed(s.accessLog, before, bigFile).bytes;
    const bool verified =
        second.ok() &&
        vorn::computeFileHash("big.bin") == vorn::computeFileHash((s.dataDir / "big.bin").string());
    const double share = 100.0 * static_cast<double>(secondBytes) / static_cast<double>(bigSize);
    std::printf("%-58s %6.1f %%  (goal at most 12 %%: %s; file verified: %s)\n",
                "1 GiB cut at 90 %: bytes of the next pass", share, share <= 12 ? "met" : "NOT met",
                verified ? "yes" : "no");
    std::printf("  first pass: %s; server sent %.1f %% of the file before the cut\n",
                first.ok() ? "not cut" : first.error().text.c_str(),
                100.0 * static_cast<double>(firstBytes) / static_cast<double>(bigSize));
    fs::current_path(s.workDir);
    fs::remove_all(folder);
}

// Peak memory of a pass that fetches the 256 files of 4 MiB (transfers and hashing overlapped),
// over HTTP/1.1 and over HTTP/2, and of one with 2,000 small transfers planned.
void printMemory(const Setup& s)
{
    const std::vector<std::string> names = allNames(mediumFileCount, mediumName);
    const std::string listUrl =
        s.baseUrl + writeList(s, "bench-medium-list.json", s.serverPort, names);
    printPassPeak("peak memory of a 256 x 4 MiB pass above idle", s.workDir, listUrl);
    // Over HTTP/2 up to 100 of them arrive at once on one connection.
    if (s.tlsPort > 0) {
        const std::string h2List =
            s.baseUrl + writeList(s, "bench-medium-h2-list.json", s.tlsPort, names, "https");
        printPassPeak("peak memory of a 256 x 4 MiB pass over HTTP/2 above idle", s.workDir,
                      h2List);
    }
    const std::string smallList =
        s.baseUrl + writeList(s, "bench-small-memory-list.json", s.serverPort,
                              allNames(smallFileCount, smallName));
    printPassPeak("peak memory of a 2,000 x 4 KiB pass above idle", s.workDir, smallList);
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto code = runMemoryChild(argc, argv)) {
        return *code;
    }
    const std::optional<Setup> setup = prepare();
    if (!setup) {
        std::printf("network_bench: VORN_BENCH_BASE_URL, VORN_BENCH_DIR, VORN_BENCH_DELAY_PROXY "
                    "and VORN_BENCH_ACCESS_LOG are not all set (or the work folder cannot be "
                    "made); scripts/bench.sh sets them. Nothing measured.\n");
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    vorn::bench::BestTimes times;
    {
        DelayProxyProcess far(setup->proxyProgram, setup->serverPort, roundTripMs);
        if (far.port() == 0) {
            std::printf("network_bench: the delay proxy did not start\n");
            return 1;
        }
        registerFarSmallFiles(*setup, far.port());
        std::optional<DelayProxyProcess> farTls;
        if (setup->tlsPort > 0) {
            farTls.emplace(setup->proxyProgram, setup->tlsPort, roundTripMs);
            if (farTls->port() != 0) {
                registerFarSmallFilesHttp2(*setup, far.port(), farTls->port());
            }
        }
        registerCurrentFiles(*setup);
        benchmark::RunSpecifiedBenchmarks(&times);
    }
    benchmark::Shutdown();

    std::printf("\nRatios of the best runs:\n");
    vorn::bench::printRatio(times, "2,000 files at 50 ms: pass / curl --parallel-max 6 time",
                            "far_small_2000/updateFiles", "far_small_2000/curl_parallel_6",
                            {false, 1.25});
    // Six connections of one request each cap this near 6; the goal of 30 is HTTP/2's, below.
    vorn::bench::printFigure(times, "2,000 files at 50 ms: sequential (curl) / pass time",
                             "far_small_2000/curl_sequential", "far_small_2000/updateFiles");
    vorn::bench::printRatio(
        times, "2,000 files at 50 ms over HTTP/2: pass / curl --parallel-max 100",
        "far_small_2000_h2/updateFiles", "far_small_2000_h2/curl_parallel_100", {false, 1.1});
    vorn::bench::printRatio(times, "2,000 files at 50 ms: sequential (curl) / pass over HTTP/2",
                            "far_small_2000/curl_sequential", "far_small_2000_h2/updateFiles",
                            {true, 30});
    vorn::bench::printRatio(times, "256 current files of 4 MiB: openssl dgst / pass time",
                            "current_256x4MiB/openssl_dgst", "current_256x4MiB/updateFiles",
                            {true, 1.7});
    printResume(*setup);
    printMemory(*setup);
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(setup->workDir);
    return 0;
}
