/*
 * Starts the proxy with posix_spawn, its standard output tied to a pipe, and reads that pipe line
 * by line. The constructor takes the first line as the port, and waitForCut takes later lines from
 * the same pipe, so text read past one line stays in `pending` for the next call. The destructor
 * ends the child and then reaps it.
 */
#include "tests/support/delay_proxy_process.h"

#include <csignal>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorn::test {

DelayProxyProcess::DelayProxyProcess(const std::string& program, int targetPort, int roundTripMs,
                                     std::optional<std::uint64_t> cutAt)
{
    std::vector<std::string> arguments = {program, "--target", std::to_string(targetPort),
                                          "--round-trip-ms", std::to_string(roundTripMs)};
    if (cutAt) {
        arguments.insert(arguments.end(), {"--cut-at", std::to_string(*cutAt)});
    }
    // These pointers lead into `arguments`, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy made on descriptor 1 does not
    // inherit the flag and stays open.
    if (pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end, read would never report the end of output after the
    // proxy exits.
    close(out[1]);
    outFd = out[0];
    if (spawned != 0) {
        pid = -1;
        return;
    }
    // The proxy's first line is its port, printed once it listens.
    if (const std::optional<std::string> line = readLine()) {
        listenPort = std::atoi(line->c_str());
    }
}

DelayProxyProcess::~DelayProxyProcess()
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    if (outFd >= 0) {
        close(outFd);
    }
}

std::optional<std::string> DelayProxyProcess::readLine()
{
    for (;;) {
        // The proxy prints its lines promptly; ten seconds of silence means something is wrong.
        pollfd ready{outFd, POLLIN, 0};
        // A line already in `pending` is handed out without polling, as the pipe itself may stay
        // quiet.
        if (pending.find('\n') == std::string::npos && poll(&ready, 1, 10000) <= 0) {
            return std::nullopt;
        }
        if (const auto end = pending.find('\n'); end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        char buffer[256];
        const ssize_t n = read(outFd, buffer, sizeof buffer);
        if (n <= 0) {
            return std::nullopt;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string DelayProxyProcess::waitForCut()
{
    while (const std::optional<std::string> line = readLine()) {
        if (line->starts_with("cut after ")) {
            return *line;
        }
    }
    return {};
}

} // namespace vorn::test
