// The synchronisation pass over a game of the size players keep: 20,000 files of log-normal sizes
// in nested folders and 40 packs of 8-40 MiB, about 1.2 GiB, which scripts/bench.sh makes once
// from a fixed seed and publishes with `vorn-publish list` per run. Each figure has a reference
// run in the same run: a walk over the files' status with the list's fetch (everything current),
// `openssl dgst` (the full check), `curl --parallel` (a fresh install), and for the update window
// the pass alone. Needs VORN_BENCH_BASE_URL and VORN_BENCH_DIR (holding game/, many/ and their
// lists game-http-list.json, many-http-list.json); with VORN_BENCH_TLS_PORT and VORN_BENCH_CA,
// game-https-list.json too.

#include "bench/best_times.h"
#include "bench/game_bench_support.h"
#include "bench/pass_bench_support.h"
#include "bench/window_bench_support.h"
#include "core/launcher/config.h"
#include "core/updater/hashing/digest_cache.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace vorn::bench;

struct Entry {
    std::string path; // below the game folder, "/" between the elements
    std::string url;
    std::uintmax_t size = 0;
};

struct Setup {
    std::string baseUrl; // ends with "/"
    fs::path dataDir;
    fs::path workDir;
    fs::path current; // the whole game, made current before any benchmark
    std::string listUrl;
    std::string tlsListUrl; // empty: no HTTPS server
    std::string manyListUrl;
    std::string caFile;
    std::vector<Entry> entries;
    std::vector<std::string> tlsUrls; // in the order of `entries`
    bool canDropCache = false;
};

// The entries (path, URL) of a published list; nothing when it cannot be read.
std::optional<std::vector<Entry>> readList(const fs::path& file)
{
    std::ifstream in(file);
    const nlohmann::json list = nlohmann::json::parse(in, nullptr, false);
    if (list.is_discarded() || !list.contains("files")) {
        return std::nullopt;
    }
    std::vector<Entry> entries;
    for (const auto& entry : list["files"]) {
        entries.push_back({entry.value("path", ""), entry.value("url", ""), 0});
    }
    return entries;
}

void writeCurlConfig(const fs::path& config, const std::vector<Entry>& entries,
                     const std::vector<std::string>& urls, const fs::path& outputs)
{
    std::ofstream out(config);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "url = \"" << urls[i] << "\"\n"
            << "output = \"" << (outputs / entries[i].path).string() << "\"\n";
    }
}

// Two `openssl dgst -sha256` commands over halves of the game of about equal bytes: the biggest
// file goes to the lighter half first.
std::vector<std::vector<std::string>> dgstHalves(const Setup& s)
{
    std::vector<const Entry*> bySize;
    for (const Entry& entry : s.entries) {
        bySize.push_back(&entry);
    }
    std::sort(bySize.begin(), bySize.end(),
              [](const Entry* a, const Entry* b) { return a->size > b->size; });
    std::vector<std::vector<std::string>> halves(2, {"openssl", "dgst", "-sha256"});
    std::uintmax_t bytes[2] = {0, 0};
    for (const Entry* entry : bySize) {
        const int lighter = bytes[0] <= bytes[1] ? 0 : 1;
        halves[lighter].push_back((s.current / entry->path).string());
        bytes[lighter] += entry->size;
    }
    return halves;
}

// Nothing, having said why, when the game's lists cannot be read or the game not made current.
std::optional<Setup> prepare(const char* base, const char* dir)
{
    Setup setup;
    setup.baseUrl = base;
    if (!setup.baseUrl.ends_with('/')) {
        setup.baseUrl += '/';
    }
    setup.dataDir = fs::absolute(dir);
    auto entries = readList(setup.dataDir / "game-http-list.json");
    if (!entries || entries->empty() || !fs::exists(setup.dataDir / "many-http-list.json")) {
        std::printf("game_bench: game-http-list.json or many-http-list.json is missing in %s; "
                    "scripts/bench.sh publishes them\n",
                    setup.dataDir.c_str());
        return std::nullopt;
    }
    setup.entries = std::move(*entries);
    for (Entry& entry : setup.entries) {
        std::error_code error;
        entry.size = fs::file_size(setup.dataDir / "game" / entry.path, error);
        if (error) {
            std::printf("game_bench: %s is listed but cannot be read: %s\n", entry.path.c_str(),
                        error.message().c_str());
            return std::nullopt;
        }
    }
    setup.listUrl = setup.baseUrl + "game-http-list.json";
    setup.manyListUrl = setup.baseUrl + "many-http-list.json";
    const char* tlsPort = std::getenv("VORN_BENCH_TLS_PORT");
    const char* ca = std::getenv("VORN_BENCH_CA");
    if (tlsPort != nullptr && ca != nullptr) {
        if (auto tls = readList(setup.dataDir / "game-https-list.json");
            tls && tls->size() == setup.entries.size()) {
            setup.caFile = ca;
            setup.tlsListUrl =
                std::string("https://127.0.0.1:") + tlsPort + "/game-https-list.json";
            for (const Entry& entry : *tls) {
                setup.tlsUrls.push_back(entry.url);
            }
        }
    }

    std::string pattern = (fs::temp_directory_path() / "vorn-gamebench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::printf("game_bench: the work folder cannot be made\n");
        return std::nullopt;
    }
    setup.workDir = pattern;
    setup.canDropCache = dropPageCache();
    // The first pass installs the game; the second is a player's next start, after which
    // whatever a pass keeps about current files is in place. That start comes more than 2 s
    // after the install, as any player's does: the digest cache does not vouch for a file written
    // within 2 s of its own writing, and the measured passes would otherwise read again the files
    // installed last, or all of them, for as long as they come within that time.
    setup.current = setup.workDir / "current";
    fs::create_directories(setup.current);
    const char* log = std::getenv("VORN_BENCH_ACCESS_LOG");
    std::uintmax_t logStart = 0;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            std::this_thread::sleep_for(std::chrono::seconds(3));
        }
        logStart = log == nullptr ? 0 : logSize(log);
        if (const vorn::Status status = runPass(setup.current, setup.listUrl); !status.ok()) {
            std::printf("game_bench: the pass that makes the game current failed: %s\n",
                        status.error().text.c_str());
            fs::current_path(fs::temp_directory_path());
            fs::remove_all(setup.workDir);
            return std::nullopt;
        }
    }
    // The figures of a current game mean nothing if its next pass still fetches files.
    if (log != nullptr) {
        const ServedBytes fetched = bytesServed(
            log, logStart, [](std::string_view uri) { return uri.starts_with("/game/"); });
        if (fetched.requests > 0) {
            std::printf("game_bench: the game's second pass fetched %d files again\n",
                        fetched.requests);
        }
    }
    sync();
    std::vector<std::string> urls;
    for (const Entry& entry : setup.entries) {
        urls.push_back(entry.url);
    }
    writeCurlConfig(setup.workDir / "curl-http.conf", setup.entries, urls, setup.workDir / "curl");
    if (!setup.tlsUrls.empty()) {
        writeCurlConfig(setup.workDir / "curl-h2.conf", setup.entries, setup.tlsUrls,
                        setup.workDir / "curl");
    }
    return setup;
}

// What a pass with everything current cannot do without: each file's status and the list. The
// list goes through curl into a file and is parsed in this process; a Python or jq process would
// add its start-up, which is no work of the pass's.
void walkAndList(benchmark::State& state, const Setup& s)
{
    runOrSkip(state, {"find", s.current.string(), "-type", "f", "-printf", "%s %T@ %C@ %i\\n"});
    const fs::path list = s.workDir / "list.json";
    runOrSkip(state, {"curl", "-s", "--fail", "-o", list.string(), s.listUrl});
    std::ifstream in(list);
    const nlohmann::json parsed = nlohmann::json::parse(in, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("files") ||
        parsed["files"].size() != s.entries.size()) {
        state.SkipWithError("the list did not parse");
    }
}

// Writes out what earlier runs left dirty, untimed: a gigabyte written back under a later run
// slows whichever side comes next.
void settle(benchmark::State& state)
{
    state.PauseTiming();
    sync();
    state.ResumeTiming();
}

void coldCache(benchmark::State& state)
{
    state.PauseTiming();
    if (!dropPageCache()) {
        state.SkipWithError("the page cache could not be dropped");
    }
    state.ResumeTiming();
}

void emptyAndSettle(benchmark::State& state, const fs::path& folder)
{
    resetFolder(state, folder);
    settle(state);
}

// The benchmarks keep references to `s`, which outlives them.
void registerAll(const Setup& s)
{
    const fs::path work = s.workDir;
    auto repeated = [](benchmark::internal::Benchmark* b, int times) {
        b->Iterations(1)->Repetitions(times)->UseRealTime()->Unit(benchmark::kMillisecond);
    };

    // In this order: the warm figures and the full check find the game in the page cache, which
    // the cold ones drop.
    repeated(benchmark::RegisterBenchmark("current_warm/pass",
                                          [&s](auto& state) {
                                              for (auto _ : state) {
                                                  settle(state);
                                                  passOrSkip(state, s.current, s.listUrl);
                                              }
                                          }),
             5);
    repeated(benchmark::RegisterBenchmark("current_warm/find_and_list",
                                          [&s](auto& state) {
                                              for (auto _ : state) {
                                                  settle(state);
                                                  walkAndList(state, s);
                                              }
                                          }),
             5);

    repeated(
        benchmark::RegisterBenchmark("full_check/pass",
                                     [&s](auto& state) {
                                         vorn::LauncherConfig config;
                                         config.Server.FilelistURL = s.listUrl;
                                         config.Features.FullCheckDays = 0;
                                         for (auto _ : state) {
                                             settle(state);
                                             const vorn::Status status = runPass(s.current, config);
                                             if (!status.ok()) {
                                                 state.SkipWithError(status.error().text.c_str());
                                             }
                                         }
                                     }),
        5);
    repeated(benchmark::RegisterBenchmark("full_check/openssl_dgst_x2",
                                          [halves = dgstHalves(s)](auto& state) {
                                              for (auto _ : state) {
                                                  settle(state);
                                                  if (!runTogether(halves)) {
                                                      state.SkipWithError("openssl dgst failed");
                                                  }
                                              }
                                          }),
             5);

    if (s.canDropCache) {
        repeated(benchmark::RegisterBenchmark("current_cold/pass",
                                              [&s](auto& state) {
                                                  for (auto _ : state) {
                                                      coldCache(state);
                                                      passOrSkip(state, s.current, s.listUrl);
                                                  }
                                              }),
                 3);
        repeated(benchmark::RegisterBenchmark("current_cold/find_and_list",
                                              [&s](auto& state) {
                                                  for (auto _ : state) {
                                                      coldCache(state);
                                                      walkAndList(state, s);
                                                  }
                                              }),
                 3);
    }

    // A gigabyte a run: three runs each are enough for the best of them.
    const auto freshPass = [work](const char* name, const std::string& listUrl) {
        return benchmark::RegisterBenchmark(name, [work, listUrl](auto& state) {
            for (auto _ : state) {
                emptyAndSettle(state, work / "ours");
                passOrSkip(state, work / "ours", listUrl);
            }
        });
    };
    repeated(freshPass("fresh_http/pass", s.listUrl), 3);
    repeated(benchmark::RegisterBenchmark(
                 "fresh_http/window",
                 [work, listUrl = s.listUrl](auto& state) {
                     for (auto _ : state) {
                         emptyAndSettle(state, work / "window");
                         if (const vorn::Status status = runPassInWindow(work / "window", listUrl);
                             !status.ok()) {
                             state.SkipWithError(status.error().text.c_str());
                         }
                     }
                 }),
             3);
    const std::string httpConfig = (work / "curl-http.conf").string();
    repeated(benchmark::RegisterBenchmark(
                 "fresh_http/curl_parallel_6",
                 [work, httpConfig](auto& state) {
                     for (auto _ : state) {
                         emptyAndSettle(state, work / "curl");
                         runOrSkip(state, {"curl", "-s", "--fail", "--parallel", "--parallel-max",
                                           "6", "--create-dirs", "-K", httpConfig});
                     }
                 }),
             3);
    if (!s.tlsListUrl.empty()) {
        repeated(freshPass("fresh_h2/pass", s.tlsListUrl), 3);
        const std::string h2Config = (work / "curl-h2.conf").string();
        repeated(benchmark::RegisterBenchmark(
                     "fresh_h2/curl_parallel_100",
                     [work, h2Config, ca = s.caFile](auto& state) {
                         for (auto _ : state) {
                             emptyAndSettle(state, work / "curl");
                             runOrSkip(state, {"curl", "-s", "--fail", "--http2", "--cacert", ca,
                                               "--parallel", "--parallel-max", "100",
                                               "--create-dirs", "-K", h2Config});
                         }
                     }),
                 3);
    }
}

// 100,000 tiny files copied from the server's tree and made current by an untimed pass, so the
// measured pass finds every one of them current. Made 3 s before the recording pass, they are
// vouched for, as at a player's usual start. With the cache's own time set back an hour, every
// file is read again: the digest cache does not vouch for a file that changed after, or as close
// as 2 s before, its own writing (copying the files takes longer than that, so a cache written
// at once after the copy would still vouch for the files copied first).
void printManyCurrentPeak(const Setup& s)
{
    enum class Cache { Vouches, TooNew };
    const auto prepare = [&s](Cache cache) {
        return [&s, cache](const fs::path& folder) {
            fs::copy(s.dataDir / "many", folder, fs::copy_options::recursive);
            if (cache == Cache::Vouches) {
                std::this_thread::sleep_for(std::chrono::seconds(3));
            }
            if (const vorn::Status status = runPass(folder, s.manyListUrl); !status.ok()) {
                std::printf("the pass that makes the 100,000 files current failed: %s\n",
                            status.error().text.c_str());
            }
            if (cache == Cache::TooNew) {
                const fs::path file = folder / vorn::digestCacheFileName;
                std::error_code error;
                const auto written = fs::last_write_time(file, error);
                if (!error) {
                    fs::last_write_time(file, written - std::chrono::hours(1), error);
                }
                if (error) {
                    std::printf("the digest cache's time cannot be set back: %s\n",
                                error.message().c_str());
                }
            }
        };
    };
    printPassPeak("peak memory of a 100,000-entry current pass above idle", s.workDir,
                  s.manyListUrl, prepare(Cache::Vouches));
    printPassPeak("  the same, every file read (the cache too new to vouch)", s.workDir,
                  s.manyListUrl, prepare(Cache::TooNew));
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto code = runMemoryChild(argc, argv)) {
        return *code;
    }
    const char* base = std::getenv("VORN_BENCH_BASE_URL");
    const char* dir = std::getenv("VORN_BENCH_DIR");
    if (base == nullptr || dir == nullptr) {
        std::printf("game_bench: VORN_BENCH_BASE_URL and VORN_BENCH_DIR are not set; "
                    "scripts/bench.sh sets them. Nothing measured.\n");
        return 0;
    }
    const std::optional<Setup> setup = prepare(base, dir);
    if (!setup) {
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    registerAll(*setup);
    BestTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    benchmark::Shutdown();

    std::uintmax_t bytes = 0;
    for (const Entry& entry : setup->entries) {
        bytes += entry.size;
    }
    std::printf("\nThe game: %zu files, %.1f MiB.\nRatios of the best runs:\n",
                setup->entries.size(), static_cast<double>(bytes) / (1024.0 * 1024.0));
    printRatio(times, "game current, warm cache: pass / find + list fetch time",
               "current_warm/pass", "current_warm/find_and_list", {false, 2.0});
    const char* coldLabel = "game current, cold cache: pass / find + list fetch time";
    if (setup->canDropCache) {
        printRatio(times, coldLabel, "current_cold/pass", "current_cold/find_and_list",
                   {false, 2.0});
    } else {
        std::printf("%-58s not measured: needs root\n", coldLabel);
    }
    printRatio(times, "game, full check asked: pass / 2 x openssl dgst time", "full_check/pass",
               "full_check/openssl_dgst_x2", {false, 1.0});
    printRatio(times, "game fresh over HTTP/1.1: pass / curl --parallel-max 6", "fresh_http/pass",
               "fresh_http/curl_parallel_6", {false, 1.1});
    printRatio(times, "game fresh over HTTP/1.1: update window / pass alone", "fresh_http/window",
               "fresh_http/pass", {false, 1.05});
    printRatio(times, "game fresh over HTTP/2: pass / curl --parallel-max 100", "fresh_h2/pass",
               "fresh_h2/curl_parallel_100", {false, 1.1});
    printPassPeak("peak memory of the game's fresh pass above idle", setup->workDir, setup->listUrl,
                  {}, {32, MemoryGoal::Bound::AtMost});
    printManyCurrentPeak(*setup);
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(setup->workDir);
    return 0;
}
