/*
 * Runs a program with its output and error joined in one pipe, and gathers what it prints in one
 * growing string. The constructor spawns it; waitForLine and waitForExit both pull output through
 * readSome, so what one reads is there for the other. A pid of -1 means no child is left to kill
 * or reap.
 */
#include "tests/support/child_process.h"

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorn::test {

using Clock = std::chrono::steady_clock;

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment)
{
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);

    std::vector<std::string> args = argv;
    std::vector<char*> rawArgs;
    rawArgs.reserve(args.size() + 1);
    for (std::string& a : args) {
        rawArgs.push_back(a.data());
    }
    rawArgs.push_back(nullptr);
    std::vector<std::string> env = environment;
    std::vector<char*> rawEnv;
    // A name given takes the place of the test's own entry of that name.
    const auto given = [&](std::string_view entry) {
        // The name keeps its '=', so "PATH=/bin" gives "PATH=" and does not displace "PATHS=x".
        const std::string_view name = entry.substr(0, entry.find('=') + 1);
        return std::any_of(env.begin(), env.end(),
                           [&](const std::string& e) { return e.starts_with(name); });
    };
    for (char** e = environ; *e != nullptr; ++e) {
        if (!given(*e)) {
            rawEnv.push_back(*e);
        }
    }
    for (std::string& e : env) {
        rawEnv.push_back(e.data());
    }
    rawEnv.push_back(nullptr);

    const int result =
        posix_spawn(&pid, rawArgs[0], &actions, nullptr, rawArgs.data(), rawEnv.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end open, reads would never report the end of the output.
    close(fds[1]);
    outFd = fds[0];
    if (result != 0) {
        close(outFd);
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

ChildProcess::~ChildProcess()
{
    // Once waitForExit has reaped the child, pid is -1, and kill(-1) would signal every process
    // the test may signal.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(outFd);
}

bool ChildProcess::readSome(std::chrono::milliseconds limit)
{
    pollfd p{outFd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) {
        return false;
    }
    char buffer[4096];
    const ssize_t n = read(outFd, buffer, sizeof buffer);
    if (n <= 0) {
        return false;
    }
    received.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool ChildProcess::waitForLine(const std::string& line, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (true) {
        // Only a whole line counts: "ready" is not found in "not ready\n", nor before its own
        // newline has come.
        if (received.starts_with(line + "\n") ||
            received.find("\n" + line + "\n") != std::string::npos) {
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        if (!readSome(left)) {
            // At the end of the output poll returns at once, so this pause keeps the loop from
            // spinning until the deadline.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

int ChildProcess::waitForExit(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            // Output written just before the exit may still be in the pipe; it is taken without
            // waiting for more.
            while (readSome(std::chrono::milliseconds(0))) {
            }
            // A child ended by a signal gives -1 too, the same as running out of time.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // Reading while waiting keeps a child with much output from blocking on a full pipe and
        // never exiting.
        readSome(std::chrono::milliseconds(20));
    }
    return -1;
}

} // namespace vorn::test
