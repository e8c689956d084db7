#include "bench/pass_bench_support.h"
// Patches of a big pack beside zsync: a 1 GiB pack (VORN_BENCH_DIR/big.bin) that the player has,
// and two new releases of it served by the web server that scripts/bench.sh starts: one with 1 %
// of its bytes changed in 16 places and 1 KiB inserted near its start, and one changed
// completely. `vorn-publish list` (beside this program's folder) publishes each release with its
// chunk index; zsyncmake makes zsync's control file for the same file. Through the delay proxy's
// 50 ms round trip the pass (over HTTPS with HTTP/2 where VORN_BENCH_TLS_PORT and VORN_BENCH_CA
// name the server's TLS port, through a second delay proxy, and over HTTP/1.1) and `zsync -i`
// (plain HTTP: it has no TLS) bring the old pack up to date, each the best of a few runs, and the
// server's access log tells the bytes each fetched; over loopback without delay the pass is timed
// against `zsync -i` for the same change, and beside one `openssl dgst -sha256` of the pack.
// The pass's folder is as the pass that installed the old pack left it, with its digest cache and
// its store of kept indexes: the launcher does not read the old pack to learn that it is not the
// new one, nor to cut it into chunks, as zsync must read it.
// Needs VORN_BENCH_BASE_URL, VORN_BENCH_DIR, VORN_BENCH_DELAY_PROXY and VORN_BENCH_ACCESS_LOG, as
// network_bench does.
// Then a table of the kinds of change a release makes (tests/support/change_patterns.h) on a
// 256 MiB pack made from a fixed seed, each patched through the same proxies by the pass (over
// HTTP/2, and its HTTP/1.1 time beside) and by `zsync -i`, the best of two runs each, with the
// ratios of their bytes (everything each fetched: list, index and ranges; control file and ranges)
// and times, and the size of the chunk index and of zsync's control file per GiB of pack.
// Then the same 256 MiB pack made from files the player has, whose indexes an untimed pass over
// loopback kept as it installed them: the pack under a new name (the old path no longer listed,
// the old file still on disk) and two packs of half its size merged into it, each with the share
// of the new file's size the pass fetched (list, index and ranges).
// `--benchmark_filter=REGEX` runs only the measurements whose names match: far, zsync, loopback,
// openssl, replaced, memory, seeds, and a row of the table as "patterns/<its change>" ("patterns"
// runs them all).

#include "core/platform/file_ops.h"
#include "core/updater/delta/chunk_index.h"
#include "core/updater/delta/index_store.h"
#include "core/updater/hashing/digest_cache.h"
#include "core/updater/hashing/file_digest.h"
#include "tests/support/change_patterns.h"
#include "tests/support/delay_proxy_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace vorn::bench;
using vorn::test::DelayProxyProcess;

constexpr std::uint64_t packSize = std::uint64_t{1} << 30;
constexpr int changedPlaces = 16;
constexpr std::uint64_t changedBytes = packSize / 100; // in all, spread over the places
constexpr std::uint64_t insertAt = std::uint64_t{1} << 20;
constexpr std::uint64_t insertedBytes = 1024;
constexpr int roundTripMs = 50;
constexpr int loopbackRuns = 3;
// The 1 GiB patch through the proxy: a run takes a few seconds, and one noisy one must not decide.
constexpr int farRuns = 3;
// A row of the table, the pass's and zsync's side each (the pass over HTTP/1.1, a figure only,
// runs once): most take under a second, where the load of the machine shows.
constexpr int tableRuns = 2;
constexpr std::size_t patternPackSize = std::size_t{256} << 20;
constexpr std::uint32_t patternSeed = 41;

struct Setup {
    int serverPort = 0;
    int tlsPort = 0; // the same files over HTTPS with HTTP/2; 0: not served
    fs::path dataDir;
    fs::path workDir;
    fs::path oldPack;
    std::string proxyProgram;
    fs::path accessLog;
    fs::path publishProgram;
};

// A release of the pack: DATA/delta/<name>/release/pack.bin, its lists beside release/ and
// zsync's control file DATA/delta/<name>/pack.bin.zsync, which names the pack relative to itself.
struct Release {
    std::string name;
    fs::path folder;
    fs::path pack;
    fs::path control;
};

Release releaseNamed(const Setup& s, const std::string& name)
{
    const fs::path folder = s.dataDir / "delta" / name;
    return {name, folder, folder / "release/pack.bin", folder / "pack.bin.zsync"};
}

std::string urlAt(int port, const std::string& path, const std::string& scheme = "http")
{
    return scheme + "://127.0.0.1:" + std::to_string(port) + "/" + path;
}

// Where the pass reaches the server: a port of a delay proxy (or of the server) and its scheme.
struct Route {
    int port = 0;
    std::string scheme = "http";
};

// Whether `made` exists and is newer than `from`, so it need not be made again.
bool upToDate(const fs::path& made, const fs::path& from)
{
    std::error_code error;
    const auto madeTime = fs::last_write_time(made, error);
    if (error) {
        return false;
    }
    const auto fromTime = fs::last_write_time(from, error);
    return !error && madeTime > fromTime;
}

void fillRandom(std::mt19937_64& random, char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>(random() & 0xff);
    }
}

// The old pack with 1 KiB inserted at insertAt and changedBytes overwritten in changedPlaces
// runs spread evenly over it; the same bytes every time from the same old pack.
bool writeChangedPack(const fs::path& oldPack, const fs::path& target)
{
    std::ifstream in(oldPack, std::ios::binary);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(17);
    std::vector<char> block(std::size_t{4} << 20);
    const std::uint64_t run = changedBytes / changedPlaces;
    std::vector<std::uint64_t> starts;
    starts.reserve(changedPlaces);
    for (int k = 0; k < changedPlaces; ++k) {
        starts.push_back(insertAt + (packSize - insertAt) / changedPlaces * k + run);
    }
    std::uint64_t at = 0;
    while (in && at < packSize) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), packSize - at));
        in.read(block.data(), static_cast<std::streamsize>(want));
        if (static_cast<std::size_t>(in.gcount()) != want) {
            return false;
        }
        for (const std::uint64_t start : starts) {
            const std::uint64_t from = std::max(start, at);
            const std::uint64_t to = std::min(start + run, at + want);
            if (from < to) {
                fillRandom(random, block.data() + (from - at), to - from);
            }
        }
        if (at <= insertAt && insertAt < at + want) {
            const std::size_t head = insertAt - at;
            std::vector<char> inserted(insertedBytes);
            fillRandom(random, inserted.data(), inserted.size());
            out.write(block.data(), static_cast<std::streamsize>(head));
            out.write(inserted.data(), static_cast<std::streamsize>(inserted.size()));
            out.write(block.data() + head, static_cast<std::streamsize>(want - head));
        } else {
            out.write(block.data(), static_cast<std::streamsize>(want));
        }
        at += want;
    }
    return at == packSize && out.flush().good();
}

bool writeOtherPack(const fs::path& target)
{
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(29);
    std::vector<char> block(std::size_t{4} << 20);
    for (std::uint64_t at = 0; at < packSize; at += block.size()) {
        fillRandom(random, block.data(), block.size());
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return out.flush().good();
}

// Makes a release's pack and zsync control file when they are missing or older than the old
// pack; true when both are there.
bool prepareRelease(const Setup& s, const Release& release, bool changed)
{
    fs::create_directories(release.pack.parent_path());
    if (!upToDate(release.pack, s.oldPack)) {
        std::printf("making %s\n", release.pack.c_str());
        std::fflush(stdout);
        if (!(changed ? writeChangedPack(s.oldPack, release.pack) : writeOtherPack(release.pack))) {
            return false;
        }
    }
    if (!upToDate(release.control, release.pack)) {
        std::printf("making %s\n", release.control.c_str());
        std::fflush(stdout);
        if (!runProgram({"zsyncmake", "-u", "release/pack.bin", "-o", release.control.string(),
                         release.pack.string()})) {
            return false;
        }
    }
    // nginx's workers may run as an unprivileged user.
    fs::permissions(release.pack, fs::perms::others_read, fs::perm_options::add);
    fs::permissions(release.control, fs::perms::others_read, fs::perm_options::add);
    return true;
}

// Publishes a release for the server at `route` as the operator does: `vorn-publish list` writes
// the list and the chunk indexes. Returns the list's URL (on the same route), empty on failure.
std::string publish(const Setup& s, const Release& release, const Route& route)
{
    const std::string relative = "delta/" + release.name + "/";
    const std::string listName = "list-" + std::to_string(route.port) + ".json";
    if (!runProgram({s.publishProgram.string(), "list", (release.folder / "release").string(),
                     "--base-url", urlAt(route.port, relative + "release/", route.scheme), "-o",
                     (release.folder / listName).string()})) {
        return {};
    }
    for (const auto& item : fs::recursive_directory_iterator(release.folder)) {
        fs::permissions(item.path(), fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
    }
    return urlAt(route.port, relative + listName, route.scheme);
}

struct Measured {
    bool ok = false;
    double seconds = 0;
    std::uint64_t bytes = 0;
    int requests = 0;
};

template <class Run> Measured measure(const Setup& s, const Release& release, const Run& run)
{
    const std::uintmax_t start = logSize(s.accessLog);
    const auto begin = std::chrono::steady_clock::now();
    Measured m;
    m.ok = run();
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // nginx writes a line once it has sent the answer; the last one may come a moment later.
    for (int i = 0; i < 20; ++i) {
        const std::string prefix = "/delta/" + release.name + "/";
        const ServedBytes served = bytesServed(s.accessLog, start, [&prefix](std::string_view uri) {
            return uri.starts_with(prefix);
        });
        m.bytes = served.bytes;
        m.requests = served.requests;
        if (m.requests > 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return m;
}

// The fastest of `runs` runs that succeeded; the last one when none did.
template <class Run> Measured bestOf(int runs, const Run& run)
{
    Measured best;
    for (int i = 0; i < runs; ++i) {
        const Measured m = run();
        if (i == 0 || (m.ok && (!best.ok || m.seconds < best.seconds))) {
            best = m;
        }
    }
    return best;
}

// A folder holding the old pack as `name`, copied outside any timing.
fs::path freshFolder(const Setup& s, const std::string& folderName, const std::string& name,
                     const fs::path& oldPack)
{
    fs::path folder = s.workDir / folderName;
    fs::current_path(s.workDir);
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(oldPack, folder / name);
    // On the disk, as a player's pack is; its writing would otherwise go on during the run.
    ::sync();
    return folder;
}

// What the pass which installed the old pack left beside it: its digest cache, so that at a
// player's next start the launcher knows that pack without reading it (zsync has no such record
// and reads it), and its store of kept indexes with the pack's chunks, which that pass fetched
// with the pack, so that a patch need not read the pack to cut it either.
void leaveWhatTheInstallLeft(const fs::path& folder, const fs::path& oldPack)
{
    struct Known {
        vorn::Sha256Digest digest{};
        vorn::ChunkIndex chunks;
    };
    static std::map<std::string, Known> known;
    auto [it, fresh] = known.try_emplace(oldPack.string());
    if (fresh) {
        auto index = vorn::indexFile(oldPack.string());
        if (index) {
            it->second = {index->fileDigest, std::move(index).value()};
        }
    }
    const Known& pack = it->second;
    const fs::path cache = folder / vorn::digestCacheFileName;
    const auto stamp = vorn::platform::identityAt(folder / "pack.bin");
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    vorn::IndexStore store;
    if (stamp) {
        store.keep({"pack.bin", *stamp, pack.chunks});
    }
    if (!stamp || !vorn::writeDigestCache(cache, {{"pack.bin", *stamp, pack.digest}}, now).ok() ||
        !vorn::writeIndexStore(folder / vorn::indexStoreFileName, store).ok()) {
        std::printf("delta_bench: the digest cache or kept index of the old pack could not be "
                    "written\n");
        return;
    }
    // Written a while after the pack, as at any later start: a record as new as its file is not
    // trusted.
    fs::last_write_time(cache, fs::file_time_type::clock::now() + std::chrono::minutes(1));
}

Measured passFrom(const Setup& s, const Release& release, const std::string& listUrl,
                  const fs::path& oldPack)
{
    const fs::path folder = freshFolder(s, "ours", "pack.bin", oldPack);
    leaveWhatTheInstallLeft(folder, oldPack);
    return measure(s, release, [&] { return runPass(folder, listUrl).ok(); });
}

Measured zsyncFrom(const Setup& s, const Release& release, int port, const fs::path& oldPack)
{
    const fs::path folder = freshFolder(s, "zsync", "old.bin", oldPack);
    const std::string url = urlAt(port, "delta/" + release.name + "/pack.bin.zsync");
    return measure(s, release, [&] {
        return runProgram({"sh", "-c", "cd \"$1\" && exec zsync -q -i old.bin -o new.bin \"$2\"",
                           "zsync", folder.string(), url});
    });
}

double openSslSeconds(const Release& release)
{
    double best = 0;
    for (int i = 0; i < loopbackRuns; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        if (!runProgram({"openssl", "dgst", "-sha256", release.pack.string()})) {
            return 0;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        best = i == 0 ? seconds : std::min(best, seconds);
    }
    return best;
}

void printRun(const char* what, const Measured& m)
{
    std::printf("%-46s %8.2f s  %10.2f MB in %5d requests%s\n", what, m.seconds,
                static_cast<double>(m.bytes) / 1e6, m.requests, m.ok ? "" : "  (FAILED)");
}

void printGoal(const char* what, double value, bool atLeast, double limit, const char* unit = "")
{
    const bool met = atLeast ? value >= limit : value <= limit;
    std::printf("%-58s %6.3f%s  (goal %s %.2f%s: %s)\n", what, value, unit,
                atLeast ? "at least" : "at most", limit, unit, met ? "met" : "NOT met");
}

bool writeBytes(const fs::path& target, const std::string& bytes)
{
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out.flush().good();
}

// The size of the one chunk index `vorn-publish list` wrote for a release, 0 when there is none.
std::uint64_t indexSize(const Release& release)
{
    std::error_code error;
    for (const auto& item :
         fs::directory_iterator(release.folder / "release" / "vorn-chunks", error)) {
        return item.file_size();
    }
    return 0;
}

// The routes a pass of the table takes: over HTTP/2 through the proxy in front of the TLS port
// where there is one, and over HTTP/1.1 through the plain one, which zsync takes too.
struct Routes {
    Route plain;
    std::optional<Route> tls;
};

// The table of change patterns: the old pack DATA/delta/patterns/old.bin from a fixed seed, each
// pattern's release beside it, made once. Only the rows whose "patterns/<change>" `wanted` takes.
void measurePatterns(const Setup& s, const Routes& routes,
                     const std::function<bool(const std::string&)>& wanted)
{
    const auto patterns = vorn::test::changePatterns(patternPackSize);
    std::vector<std::size_t> rows;
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        if (wanted("patterns/" + patterns[p].name)) {
            rows.push_back(p);
        }
    }
    if (rows.empty()) {
        return;
    }
    const fs::path oldPack = s.dataDir / "delta" / "patterns" / "old.bin";
    std::string old;
    if (fs::exists(oldPack) && fs::file_size(oldPack) == patternPackSize) {
        std::ifstream in(oldPack, std::ios::binary);
        old.resize(patternPackSize);
        in.read(old.data(), static_cast<std::streamsize>(old.size()));
    } else {
        old = vorn::test::randomBytes(patternPackSize, patternSeed);
        if (!writeBytes(oldPack, old)) {
            std::printf("delta_bench: %s cannot be written\n", oldPack.c_str());
            return;
        }
    }
    fs::permissions(oldPack, fs::perms::others_read, fs::perm_options::add);
    const Route& passRoute = routes.tls ? *routes.tls : routes.plain;
    std::printf("\n256 MiB pack, %d ms round trip: the pass (over %s; its time over HTTP/1.1 "
                "beside, one run) and zsync -i, per change, best of %d\n",
                roundTripMs, routes.tls ? "HTTPS with HTTP/2" : "HTTP/1.1", tableRuns);
    std::printf("%-36s %9s %9s %6s %7s %7s %7s %6s %6s\n", "change", "pass MB", "zsync MB", "bytes",
                "pass s", "1.1 s", "zsync s", "time", "1.1");
    double indexPerGiB = 0;
    double controlPerGiB = 0;
    int bytesMet = 0;
    int timeMet = 0;
    for (const std::size_t p : rows) {
        const Release release = releaseNamed(s, "pattern-" + std::to_string(p));
        if (!upToDate(release.pack, oldPack)) {
            if (!writeBytes(release.pack,
                            patterns[p].make(old, patternSeed + static_cast<std::uint32_t>(p)))) {
                std::printf("delta_bench: %s cannot be written\n", release.pack.c_str());
                return;
            }
        }
        if (!upToDate(release.control, release.pack) &&
            !runProgram({"zsyncmake", "-u", "release/pack.bin", "-o", release.control.string(),
                         release.pack.string()})) {
            std::printf("delta_bench: zsyncmake failed for %s\n", release.pack.c_str());
            return;
        }
        fs::permissions(release.pack, fs::perms::others_read, fs::perm_options::add);
        fs::permissions(release.control, fs::perms::others_read, fs::perm_options::add);
        const std::string list = publish(s, release, passRoute);
        const std::string plainList = routes.tls ? publish(s, release, routes.plain) : list;
        if (list.empty() || plainList.empty()) {
            std::printf("delta_bench: vorn-publish list failed for %s\n", release.pack.c_str());
            return;
        }
        const Measured ours =
            bestOf(tableRuns, [&] { return passFrom(s, release, list, oldPack); });
        const Measured plain = routes.tls ? passFrom(s, release, plainList, oldPack) : ours;
        const Measured zsync =
            bestOf(tableRuns, [&] { return zsyncFrom(s, release, routes.plain.port, oldPack); });
        const double bytesRatio = static_cast<double>(ours.bytes) /
                                  static_cast<double>(std::max<std::uint64_t>(zsync.bytes, 1));
        const double timeRatio = ours.seconds / std::max(zsync.seconds, 1e-9);
        const double plainRatio = plain.seconds / std::max(zsync.seconds, 1e-9);
        const bool ok = ours.ok && plain.ok && zsync.ok;
        bytesMet += ok && bytesRatio <= 1.0 ? 1 : 0;
        timeMet += ok && timeRatio <= 0.5 ? 1 : 0;
        std::printf("%-36s %9.3f %9.3f %5.2fx %7.2f %7.2f %7.2f %5.2fx %5.2fx%s\n",
                    patterns[p].name.c_str(), static_cast<double>(ours.bytes) / 1e6,
                    static_cast<double>(zsync.bytes) / 1e6, bytesRatio, ours.seconds, plain.seconds,
                    zsync.seconds, timeRatio, plainRatio, ok ? "" : "  (FAILED)");
        std::fflush(stdout);
        const double gib = static_cast<double>(fs::file_size(release.pack)) / (1 << 30);
        indexPerGiB = std::max(indexPerGiB, static_cast<double>(indexSize(release)) / gib);
        controlPerGiB =
            std::max(controlPerGiB, static_cast<double>(fs::file_size(release.control)) / gib);
    }
    std::printf("goals: bytes at most 1.00x zsync's met by %d of %zu, time at most 0.50x by %d\n",
                bytesMet, rows.size(), timeMet);
    std::printf("%-58s %8.3f MB\n", "chunk index per GiB of pack", indexPerGiB / 1e6);
    std::printf("%-58s %8.3f MB\n", "zsync control file per GiB of pack", controlPerGiB / 1e6);
}

// The bytes [from, from + length) of `source` as the file `target`, unless it is newer already.
bool copyPart(const fs::path& source, std::uint64_t from, std::uint64_t length,
              const fs::path& target)
{
    if (upToDate(target, source) && fs::file_size(target) == length) {
        return true;
    }
    fs::create_directories(target.parent_path());
    std::ifstream in(source, std::ios::binary);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    in.seekg(static_cast<std::streamoff>(from));
    std::vector<char> block(std::size_t{4} << 20);
    for (std::uint64_t left = length; left > 0 && in && out;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), left));
        in.read(block.data(), static_cast<std::streamsize>(want));
        out.write(block.data(), in.gcount());
        left -= static_cast<std::uint64_t>(in.gcount());
    }
    fs::permissions(target, fs::perms::others_read, fs::perm_options::add);
    return out.flush().good() && fs::file_size(target) == length;
}

// New packs made of the 256 MiB pattern pack's bytes that the player has in other files: for
// each, an untimed pass over loopback installs the packs of `before` (and keeps their indexes),
// then the timed pass through the proxy brings in the pack of `after`, the list naming it alone.
void measureSeeds(const Setup& s, const Routes& routes)
{
    const fs::path oldPack = s.dataDir / "delta" / "patterns" / "old.bin";
    if (!fs::exists(oldPack) || fs::file_size(oldPack) != patternPackSize) {
        if (!writeBytes(oldPack, vorn::test::randomBytes(patternPackSize, patternSeed))) {
            std::printf("delta_bench: %s cannot be written\n", oldPack.c_str());
            return;
        }
    }
    struct Part {
        std::string name;
        std::uint64_t from = 0;
        std::uint64_t length = 0;
    };
    struct SeedCase {
        std::string name;
        std::string release;
        std::vector<Part> before;
        Part after;
    };
    const std::uint64_t half = patternPackSize / 2;
    const std::vector<SeedCase> cases = {
        {"a renamed pack",
         "seed-renamed",
         {{"pack.bin", 0, patternPackSize}},
         {"yeni.bin", 0, patternPackSize}},
        {"two packs merged into one",
         "seed-merged",
         {{"a.bin", 0, half}, {"b.bin", half, patternPackSize - half}},
         {"ab.bin", 0, patternPackSize}},
    };
    std::printf("\n256 MiB pack made from files the player has, %d ms round trip (%s):\n",
                roundTripMs, routes.tls ? "HTTP/2" : "HTTP/1.1");
    for (const SeedCase& c : cases) {
        const Release before = releaseNamed(s, c.release + "-before");
        const Release after = releaseNamed(s, c.release);
        bool made = copyPart(oldPack, c.after.from, c.after.length,
                             after.folder / "release" / c.after.name);
        for (const Part& part : c.before) {
            made = made &&
                   copyPart(oldPack, part.from, part.length, before.folder / "release" / part.name);
        }
        const std::string beforeList = made ? publish(s, before, Route{s.serverPort, "http"}) : "";
        const std::string afterList =
            made ? publish(s, after, routes.tls.value_or(routes.plain)) : "";
        const fs::path folder = s.workDir / "seeds";
        fs::current_path(s.workDir);
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (beforeList.empty() || afterList.empty() || !runPass(folder, beforeList).ok()) {
            std::printf("delta_bench: the packs of %s could not be made or installed\n",
                        c.name.c_str());
            continue;
        }
        ::sync();
        const Measured m = measure(s, after, [&] { return runPass(folder, afterList).ok(); });
        printRun(("  " + c.name).c_str(), m);
        if (m.ok) {
            printGoal((c.name + ": bytes fetched / new file size").c_str(),
                      100.0 * static_cast<double>(m.bytes) / static_cast<double>(c.after.length),
                      false, 2, " %");
        }
        std::fflush(stdout);
    }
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
    const std::string baseUrl = base;
    const auto colon = baseUrl.rfind(':');
    setup.serverPort = colon == std::string::npos ? 0 : std::atoi(baseUrl.c_str() + colon + 1);
    setup.dataDir = fs::absolute(dir);
    setup.oldPack = setup.dataDir / "big.bin";
    setup.proxyProgram = proxy;
    setup.accessLog = log;
    // The pass over HTTPS trusts VORN_BENCH_CA (runPass).
    if (const char* tls = std::getenv("VORN_BENCH_TLS_PORT");
        tls != nullptr && std::getenv("VORN_BENCH_CA") != nullptr) {
        setup.tlsPort = std::atoi(tls);
    }
    setup.publishProgram =
        fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "vorn-publish";
    std::string pattern = (fs::temp_directory_path() / "vorn-deltabench-XXXXXX").string();
    if (setup.serverPort <= 0 || mkdtemp(pattern.data()) == nullptr) {
        return std::nullopt;
    }
    setup.workDir = pattern;
    return setup;
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto code = runMemoryChild(argc, argv)) {
        return *code;
    }
    const std::optional<Setup> setup = prepare();
    if (!setup) {
        std::printf("delta_bench: VORN_BENCH_BASE_URL, VORN_BENCH_DIR, VORN_BENCH_DELAY_PROXY and "
                    "VORN_BENCH_ACCESS_LOG are not all set (or the work folder cannot be made); "
                    "scripts/bench.sh sets them. Nothing measured.\n");
        return 0;
    }
    const Setup& s = *setup;
    std::regex filter(".*");
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.starts_with("--benchmark_filter=")) {
            filter = std::regex(argument.substr(argument.find('=') + 1));
        }
    }
    const auto wanted = [&filter](const std::string& name) {
        return std::regex_search(name, filter);
    };
    if (!runProgram({"zsync", "-V"}) || !fs::exists(s.publishProgram)) {
        std::printf("delta_bench: zsync or %s is missing. Nothing measured.\n",
                    s.publishProgram.c_str());
        return 1;
    }
    const Release patched = releaseNamed(s, "patched");
    const Release replaced = releaseNamed(s, "replaced");
    if (!prepareRelease(s, patched, true) || !prepareRelease(s, replaced, false)) {
        std::printf("delta_bench: the releases could not be made\n");
        return 1;
    }

    DelayProxyProcess far(s.proxyProgram, s.serverPort, roundTripMs);
    std::optional<DelayProxyProcess> farTls;
    Routes routes{{far.port(), "http"}, std::nullopt};
    if (s.tlsPort > 0) {
        farTls.emplace(s.proxyProgram, s.tlsPort, roundTripMs);
        if (farTls->port() != 0) {
            routes.tls = Route{farTls->port(), "https"};
        }
    }
    const std::string farList = far.port() == 0 ? "" : publish(s, patched, routes.plain);
    const std::string farTlsList = routes.tls ? publish(s, patched, *routes.tls) : "";
    const std::string nearList = publish(s, patched, {s.serverPort, "http"});
    const std::string replacedList = publish(s, replaced, {s.serverPort, "http"});
    if (farList.empty() || nearList.empty() || replacedList.empty() ||
        (routes.tls && farTlsList.empty())) {
        std::printf("delta_bench: the delay proxy did not start, or vorn-publish list failed\n");
        return 1;
    }

    std::printf("1 GiB pack, 1 %% changed in %d places and 1 KiB inserted, %d ms round trip, "
                "best of %d:\n",
                changedPlaces, roundTripMs, farRuns);
    Measured ours;   // over HTTP/2 where the server offers it, else over HTTP/1.1
    Measured oursH1; // over HTTP/1.1
    if (wanted("far")) {
        if (routes.tls) {
            ours = bestOf(farRuns, [&] { return passFrom(s, patched, farTlsList, s.oldPack); });
            printRun("  the pass over HTTP/2 (list, index, ranges)", ours);
        }
        oursH1 = bestOf(farRuns, [&] { return passFrom(s, patched, farList, s.oldPack); });
        printRun("  the pass over HTTP/1.1", oursH1);
        if (!routes.tls) {
            ours = oursH1;
        }
    }
    Measured zsync;
    if (wanted("zsync")) {
        zsync = bestOf(farRuns, [&] { return zsyncFrom(s, patched, far.port(), s.oldPack); });
        printRun("  zsync (control file, ranges)", zsync);
    }

    std::printf("The same over loopback without delay, best of %d:\n", loopbackRuns);
    Measured near;
    Measured nearZsync;
    if (wanted("loopback")) {
        near = bestOf(loopbackRuns, [&] { return passFrom(s, patched, nearList, s.oldPack); });
        printRun("  the pass", near);
        nearZsync =
            bestOf(loopbackRuns, [&] { return zsyncFrom(s, patched, s.serverPort, s.oldPack); });
        printRun("  zsync -i", nearZsync);
    }
    const double dgst = wanted("openssl") ? openSslSeconds(patched) : 0;
    std::printf("%-46s %8.2f s\n", "  openssl dgst -sha256 of the new pack", dgst);

    std::printf("1 GiB pack changed completely, over loopback:\n");
    Measured whole;
    if (wanted("replaced")) {
        whole = passFrom(s, replaced, replacedList, s.oldPack);
        printRun("  the pass (list, index, whole file)", whole);
    }

    std::printf("\nRatios:\n");
    const double size = static_cast<double>(packSize);
    if (ours.ok) {
        printGoal("patch: bytes fetched / pack size",
                  100.0 * static_cast<double>(ours.bytes) / size, false, 3, " %");
    }
    if (ours.ok && zsync.ok) {
        printGoal("patch: bytes fetched / zsync's",
                  static_cast<double>(ours.bytes) / static_cast<double>(zsync.bytes), false, 1.5);
        printGoal("patch at 50 ms: pass / zsync time", ours.seconds / zsync.seconds, false, 1.0);
    }
    if (routes.tls && oursH1.ok && zsync.ok) {
        std::printf("%-58s %6.3f  (no goal)\n", "patch at 50 ms: pass over HTTP/1.1 / zsync time",
                    oursH1.seconds / zsync.seconds);
    }
    if (near.ok && nearZsync.ok) {
        printGoal("patch over loopback: pass / zsync -i time", near.seconds / nearZsync.seconds,
                  false, 1.0);
    }
    if (near.ok && dgst > 0) {
        std::printf("%-58s %6.3f  (no goal)\n", "patch over loopback: pass / openssl dgst time",
                    near.seconds / dgst);
    }
    if (whole.ok) {
        printGoal("changed completely: bytes fetched / a whole download",
                  static_cast<double>(whole.bytes) / size, false, 1.05);
    }
    measurePatterns(s, routes, wanted);
    if (wanted("seeds")) {
        measureSeeds(s, routes);
    }
    if (wanted("memory")) {
        printPassPeak(
            "peak memory of the patch pass above idle", s.workDir, nearList,
            [&s](const fs::path& folder) { fs::copy_file(s.oldPack, folder / "pack.bin"); });
    }
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(s.workDir);
    return 0;
}
