/*
 * Measures what a second server gains an updater pass. main starts two rate-limited and two
 * unlimited nginx processes over the same data folder, sets a delay proxy before each unlimited
 * one, and writes a list per case into that folder, so that the servers hand out the lists with
 * the files. The passes then install into an empty folder; the access logs, read from offsets
 * taken just before the runs, show each server's share, and the best times become two ratios. The
 * servers must outlive both the runs and the log reading, so these happen in the block that owns
 * them.
 */
#include "bench/best_times.h"
#include "bench/pass_bench_support.h"
// The pass with a list that names mirrors: a 1 GiB file from two servers that each send at the
// same limited rate (nginx's limit_rate, per connection) against the same file from one of them,
// and 2,000 files of 4 KiB from two servers each behind a 50 ms round trip (the delay proxy)
// against the same files from one. This program starts its own nginx servers over VORN_BENCH_DIR
// (the files of scripts/bench.sh: big.bin, small/0000.bin ... small/1999.bin), each with an
// access log, so that it can print what each server sent. Needs VORN_BENCH_DIR and
// VORN_BENCH_DELAY_PROXY.

#include "core/updater/hashing/file_digest.h"
#include "tests/support/delay_proxy_process.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace vorn::bench;
using vorn::test::DelayProxyProcess;

// The names made from this count must exist in the data folder, since writeList reads each file's
// size and hash.
constexpr int smallFileCount = 2000;
// Asked for strictly one after another, 2,000 files would spend 2,000 x 50 ms = 100 s on round
// trips alone.
constexpr int roundTripMs = 50;
// Each server's rate for the big file: one alone takes 16 s for it.
constexpr std::size_t serverRate = std::size_t{64} * 1024 * 1024;

// Binds to port 0 on loopback, which lets the kernel choose an unused port, and reads the choice
// back with getsockname. Returns 0 when a step fails.
int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

// True once something accepts a TCP connection on the loopback port; no request is sent.
bool answers(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected =
        fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return connected;
}

// nginx serving `root` on a port of its own, keep-alive on, with an access log of URI, status and
// body bytes; stopped with the object.
class Nginx final {
public:
    Nginx(const fs::path& folder, const fs::path& root, std::size_t rate)
        : folder(folder)
        , port(freePort())
    {
        fs::create_directories(folder);
        // The temporary stream is closed at the end of this statement, so the configuration is
        // complete on disk before nginx starts. "daemon off" keeps nginx in the spawned process,
        // so `pid` is the one to signal and wait for. The relative temp paths resolve against the
        // -p folder, which keeps them inside the work folder. A rate of 0 leaves limit_rate out.
        std::ofstream(folder / "nginx.conf")
            << "daemon off;\nworker_processes 1;\npid " << (folder / "nginx.pid").string()
            << ";\nerror_log " << (folder / "error.log").string()
            << ";\nevents { worker_connections 256; }\nhttp {\n"
            << "    log_format bench '$uri $status $body_bytes_sent';\n"
            << "    access_log " << log().string() << " bench;\n"
            << "    sendfile on;\n    keepalive_requests 100000;\n"
            << "    default_type application/octet-stream;\n"
            << "    client_body_temp_path body;\n    proxy_temp_path proxy;\n"
            << "    fastcgi_temp_path fastcgi;\n    uwsgi_temp_path uwsgi;\n"
            << "    scgi_temp_path scgi;\n"
            << "    server {\n        listen 127.0.0.1:" << port << ";\n        root "
            << root.string() << ";\n"
            << (rate > 0 ? "        limit_rate " + std::to_string(rate) + ";\n" : "")
            << "    }\n}\n";
        pid = spawnQuiet({"nginx", "-p", folder.string(), "-c", (folder / "nginx.conf").string(),
                          "-e", (folder / "error.log").string()});
        // Waits up to 100 x 50 ms = 5 s for the port to answer, and not at all when the spawn
        // failed. The constructor reports neither case; callers must ask started().
        for (int i = 0; i < 100 && pid > 0 && !answers(port); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Nginx()
    {
        // waitpid returns only after nginx has exited, so its folder can be removed afterwards.
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
    // A copy would signal and wait for the same process a second time.
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    bool started() const { return pid > 0 && answers(port); }
    fs::path log() const { return folder / "access.log"; }
    int listening() const { return port; }

private:
    fs::path folder;
    int port = 0;
    // Stays negative when nothing was started, which the destructor and started() test for.
    pid_t pid = -1;
};

std::string base(int port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

// Writes a list of `names` below `data`, with their sizes, the URLs on the first port and the
// other ports as mirrors; returns its name.
std::string writeList(const fs::path& data, const std::string& listName,
                      const std::vector<int>& ports, const std::vector<std::string>& names)
{
    nlohmann::json list;
    list["base_url"] = base(ports.front());
    list["mirrors"] = nlohmann::json::array();
    // Starts at 1 because the first port is already the base URL. Ports {5001, 5002} give one
    // mirror, 5002; a single port leaves the array empty, which is the one-server case.
    for (std::size_t i = 1; i < ports.size(); ++i) {
        list["mirrors"].push_back(base(ports[i]));
    }
    list["files"] = nlohmann::json::array();
    for (const std::string& name : names) {
        // Each file is read in full for its hash, 1 GiB for big.bin, on every call.
        list["files"].push_back({{"name", name},
                                 {"path", name},
                                 {"url", base(ports.front()) + name},
                                 {"size", fs::file_size(data / name)},
                                 {"sha256", vorn::computeFileHash((data / name).string())}});
    }
    std::ofstream(data / listName) << list.dump();
    return listName;
}

// `from` holds one log offset per server, in the same order; only lines after it count, whatever
// their URI.
void printServed(const char* what, const std::vector<const Nginx*>& servers,
                 const std::vector<std::uintmax_t>& from)
{
    std::printf("  %s:", what);
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const ServedBytes served =
            bytesServed(servers[i]->log(), from[i], [](std::string_view) { return true; });
        std::printf(" server %zu sent %.1f MiB in %d requests;", i + 1,
                    static_cast<double>(served.bytes) / (1024.0 * 1024.0), served.requests);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    const char* dir = std::getenv("VORN_BENCH_DIR");
    const char* proxy = std::getenv("VORN_BENCH_DELAY_PROXY");
    std::string pattern = (fs::temp_directory_path() / "vorn-mirrorbench-XXXXXX").string();
    // mkdtemp is tested last, so no folder is made unless both variables are set. It replaces the
    // X's in `pattern` in place, which is why `work` is taken from it afterwards.
    if (dir == nullptr || proxy == nullptr || mkdtemp(pattern.data()) == nullptr) {
        std::printf("mirror_bench: VORN_BENCH_DIR and VORN_BENCH_DELAY_PROXY are not both set (or "
                    "the work folder cannot be made); scripts/bench.sh sets them. Nothing "
                    "measured.\n");
        return 0;
    }
    const fs::path data = fs::absolute(dir);
    const fs::path work = pattern;
    benchmark::Initialize(&argc, argv);
    BestTimes times;
    std::vector<std::uintmax_t> bigFrom;
    std::vector<std::uintmax_t> smallFrom;
    {
        const Nginx limitedA(work / "limited-a", data, serverRate);
        const Nginx limitedB(work / "limited-b", data, serverRate);
        const Nginx plainA(work / "plain-a", data, 0);
        const Nginx plainB(work / "plain-b", data, 0);
        if (!limitedA.started() || !limitedB.started() || !plainA.started() || !plainB.started()) {
            // The work folder is left in place here, as the message points to the logs in it.
            std::printf("mirror_bench: nginx did not start (see %s)\n", work.c_str());
            return 1;
        }
        // Declared after the servers, so the proxies are destroyed before the nginx processes they
        // forward to.
        const DelayProxyProcess farA(proxy, plainA.listening(), roundTripMs);
        const DelayProxyProcess farB(proxy, plainB.listening(), roundTripMs);
        if (farA.port() == 0 || farB.port() == 0) {
            std::printf("mirror_bench: the delay proxy did not start\n");
            return 1;
        }
        const std::vector<std::string> big = {"big.bin"};
        std::vector<std::string> small;
        for (int i = 0; i < smallFileCount; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "small/%04d.bin", i);
            small.emplace_back(name);
        }
        const int a = limitedA.listening();
        const auto listAt = [&](int port, const std::string& name) { return base(port) + name; };
        auto once = [](benchmark::internal::Benchmark* b) {
            b->Iterations(1)->Repetitions(1)->UseRealTime()->Unit(benchmark::kMillisecond);
        };
        auto thrice = [](benchmark::internal::Benchmark* b) {
            b->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
        };
        // The list is written and hashed while the arguments are evaluated, at registration, so
        // none of that falls into the timed run.
        once(registerPassIntoEmptyFolder(
            "big_1GiB_limited/one_server", work / "ours",
            listAt(a, writeList(data, "bench-mirror-big-one.json", {a}, big))));
        // At one connection to each server, 2 x 64 MiB/s would bring 1 GiB in 8 s instead of 16 s.
        once(registerPassIntoEmptyFolder("big_1GiB_limited/two_servers", work / "ours",
                                         listAt(a, writeList(data, "bench-mirror-big-two.json",
                                                             {a, limitedB.listening()}, big))));
        // The list names the proxy's port, not nginx's own; otherwise the files would be fetched
        // without the delay.
        thrice(registerPassIntoEmptyFolder(
            "far_small_2000/one_server", work / "ours",
            listAt(farA.port(),
                   writeList(data, "bench-mirror-small-one.json", {farA.port()}, small))));
        thrice(registerPassIntoEmptyFolder(
            "far_small_2000/two_servers", work / "ours",
            listAt(farA.port(), writeList(data, "bench-mirror-small-two.json",
                                          {farA.port(), farB.port()}, small))));
        // Taken after the start-up and before the first run, in the server order that printServed
        // is given below.
        bigFrom = {logSize(limitedA.log()), logSize(limitedB.log())};
        smallFrom = {logSize(plainA.log()), logSize(plainB.log())};
        benchmark::RunSpecifiedBenchmarks(&times);
        std::printf("\nWhat each server sent (both runs of each, lists included):\n");
        printServed("1 GiB at a limited rate", {&limitedA, &limitedB}, bigFrom);
        printServed("2,000 files at 50 ms", {&plainA, &plainB}, smallFrom);
    }
    benchmark::Shutdown();

    std::printf("\nRatios of the best runs:\n");
    // The one-server time comes first, so the ratio is a speed-up: 16 s against 8 s would be 2.0.
    // The next ratio has the two-server time first, so there a smaller figure is better.
    printRatio(times, "1 GiB, two rate-limited servers: speed against one",
               "big_1GiB_limited/one_server", "big_1GiB_limited/two_servers", {true, 1.8});
    printRatio(times, "2,000 files at 50 ms: two servers / one server time",
               "far_small_2000/two_servers", "far_small_2000/one_server", {false, 1.0});
    // Moves the process out of the work folder before deleting it. The servers, whose logs and
    // configuration lie in it, have stopped at the end of the block above.
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(work);
    return 0;
}
