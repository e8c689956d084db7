/*
 * Starts the publish program as a child process and runs callbacks on a thread without root's
 * power over file permissions. runPublish gives the child two temporary files as its output
 * streams, waits for it to end and reads them back into a ProgramRun. runBoundByFilePermissions
 * drops the capabilities on a new thread when the process is root, then brings the work's result
 * or exception back to the caller.
 */
#include "tests/core/publish/publish_program.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <linux/capability.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorn::test {
namespace {

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

std::string readAll(std::FILE* file)
{
    // The child's descriptors share this file's offset, which therefore stands at the end of what
    // it wrote.
    std::rewind(file);
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, n);
    }
    return text;
}

// Drops the capabilities that let root pass over file permissions from the calling thread: from
// its bounding set, so that a program it starts does not get them back, and from its effective
// and permitted sets. Capabilities belong to a thread, not to the process.
bool dropFileAccessOverride()
{
    const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    // This takes CAP_SETPCAP, which root in a restricted container may lack; the work is then not
    // run.
    if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
        prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0) {
        return false;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    // Both capabilities have numbers below 32, so their bits lie in data[0]; data[1] goes back as
    // it was read.
    data[0].effective &= ~mask;
    data[0].permitted &= ~mask;
    data[0].inheritable &= ~mask;
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace

ProgramRun runPublish(const std::vector<std::string>& args)
{
    // Files rather than pipes: the child can write any amount without a reader keeping pace.
    File out(std::tmpfile());
    File err(std::tmpfile());
    if (!out || !err) {
        throw std::runtime_error("tmpfile failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fileno(out.get()), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fileno(err.get()), STDERR_FILENO);

    std::vector<std::string> argv = {VORN_PUBLISH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> rawArgs;
    rawArgs.reserve(argv.size() + 1);
    for (std::string& arg : argv) {
        // The pointers lead into the strings of argv, which must stay unchanged until posix_spawn
        // returns.
        rawArgs.push_back(arg.data());
    }
    rawArgs.push_back(nullptr);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, rawArgs[0], &actions, nullptr, rawArgs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR means wait again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ProgramRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readAll(out.get());
    run.err = readAll(err.get());
    return run;
}

bool runBoundByFilePermissions(const std::function<void()>& work)
{
    bool ran = false;
    std::exception_ptr failure;
    std::thread([&] {
        if (geteuid() == 0 && !dropFileAccessOverride()) {
            return;
        }
        try {
            work();
            ran = true;
        } catch (...) {
            // An exception that left the thread's function would end the whole process, so it is
            // kept and rethrown after the join.
            failure = std::current_exception();
        }
    }).join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return ran;
}

} // namespace vorn::test
