#include "core/common/background_task.h"
#include "core/common/file_io.h"
#include "core/common/text.h"
#include "core/platform/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorn::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string errnoText(int code)
{
    return std::strerror(code);
}

// File actions and attributes for a child: standard input from /dev/null, optionally standard
// output into a pipe, no other descriptor of the launcher inherited, default signal handling.
class SpawnSetup final {
public:
    // A negative stdoutFd leaves standard output and standard error as the launcher has them. The
    // child performs the file actions in the order they are added here.
    SpawnSetup(const StartOptions& options, int stdoutFd)
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (stdoutFd >= 0) {
            // The duplicate does not carry the close-on-exec flag of the pipe's own descriptor, so
            // it survives the exec.
            posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        }
        // Must follow the dup2 above, since it closes the pipe's original descriptor along with
        // everything else from 3 upwards.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        if (!options.workingDirectory.empty()) {
            // The child changes directory before it executes the program, so a relative program
            // path with a slash is resolved from the working directory.
            posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
        }
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        // Blocked and ignored signals outlive an exec. Without these two sets the child would
        // start with whatever the launcher blocks or ignores.
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    // The destructor destroys both C objects, so a copy would destroy them twice.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// Returns the pid of the started child, which the caller has to wait for. An stdoutFd of 0 or more
// becomes the child's standard output and stays open in the launcher, where the caller closes it.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& arguments,
                    const StartOptions& options, int stdoutFd)
{
    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 1);
    argv.push_back(program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Points into the strings of argv, which must stay unchanged until the spawn call. For "git"
    // with the argument "pull" it holds three entries: "git", "pull" and the null pointer that
    // ends the list.
    std::vector<char*> rawArgv;
    rawArgv.reserve(argv.size() + 1);
    for (std::string& argument : argv) {
        rawArgv.push_back(argument.data());
    }
    rawArgv.push_back(nullptr);

    const SpawnSetup setup(options, stdoutFd);
    pid_t pid = 0;
    // A bare name is searched for in PATH; a name with a slash is taken as a path. Both calls
    // return the error number instead of setting errno.
    const int error = program.find('/') == std::string::npos
                          ? posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes,
                                         rawArgv.data(), environ)
                          : posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes,
                                        rawArgv.data(), environ);
    if (error != 0) {
        return Error{"fork/exec " + program + ": " + errnoText(error)};
    }
    return pid;
}

// Blocks until the child ends and collects its exit, after which the pid must not be used again.
// An exit with status 3 gives 3, while death by a signal is an Error, so callers can tell a crash
// from an ordinary failure.
Result<int> waitForPid(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal handled by the launcher may interrupt the wait while the child still runs, so
        // that case waits again.
        if (errno != EINTR) {
            return Error{"wait: " + errnoText(errno)};
        }
    }
    if (WIFSIGNALED(status)) {
        return Error{std::string("signal: ") + strsignal(WTERMSIG(status))};
    }
    return WEXITSTATUS(status);
}

// A /proc file, or nothing when the process has gone meanwhile.
std::string readProcFile(const std::string& path)
{
    auto content = readWholeFile(path);
    return content ? std::move(*content) : std::string();
}

struct RunningProcess {
    pid_t pid;
    std::string imageName;
};

// The kernel keeps only the first 15 bytes of a process name; a name of that length may have
// been cut, so it is completed from the executable's or the command line's file names.
constexpr std::size_t commLength = 15;

// Takes the first candidate that is longer than comm and begins with it: "chromium-browse" (15
// bytes) becomes "chromium-browser" when the executable has that name. A name that really is 15
// bytes long finds no longer candidate and is returned as it is.
std::string completeName(const std::string& comm, const std::string& procDir)
{
    if (comm.size() < commLength) {
        return comm;
    }
    std::vector<std::string> candidates;
    std::error_code error;
    // The link may be unreadable, as for another user's process; the command line is then the
    // remaining source.
    const auto exe = std::filesystem::read_symlink(procDir + "/exe", error);
    if (!error) {
        candidates.push_back(exe.filename().string());
    }
    const std::string cmdline = readProcFile(procDir + "/cmdline");
    std::size_t start = 0;
    // argv[0], and argv[1] for a script run through its interpreter.
    for (int i = 0; i < 2 && start < cmdline.size(); ++i) {
        // Arguments are separated by null bytes; the size stands in when the last one has no
        // terminator.
        const std::size_t end = std::min(cmdline.find('\0', start), cmdline.size());
        candidates.push_back(
            std::filesystem::path(cmdline.substr(start, end - start)).filename().string());
        start = end + 1;
    }
    for (const std::string& candidate : candidates) {
        if (candidate.size() > comm.size() && candidate.starts_with(comm)) {
            return candidate;
        }
    }
    return comm;
}

// Processes come and go during the walk, so the list is a snapshot and an entry that can no longer
// be read is left out.
Result<std::vector<RunningProcess>> listProcesses()
{
    // Closes the directory on every way out of the function.
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), &closedir);
    if (!proc) {
        return Error{"open /proc: " + errnoText(errno)};
    }
    std::vector<RunningProcess> processes;
    while (const dirent* entry = readdir(proc.get())) {
        const std::string name = entry->d_name;
        // Directories of processes are named by their pid in digits; the rest of /proc is skipped.
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) {
            continue;
        }
        const std::string dir = "/proc/" + name;
        // "pid (comm) state ...": comm may itself hold blanks and parentheses.
        const std::string stat = readProcFile(dir + "/stat");
        // The first opening and the last closing parenthesis enclose the name. In "42 (my (app)) S
        // 1" they are at 3 and 12, which gives "my (app)", and the state letter follows at 12 + 2.
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open ||
            close + 2 >= stat.size()) {
            continue; // gone while being read
        }
        // A zombie has already ended and merely waits for its parent to collect it.
        if (stat[close + 2] == 'Z') {
            continue;
        }
        const std::string comm = stat.substr(open + 1, close - open - 1);
        processes.push_back({static_cast<pid_t>(std::stol(name)), completeName(comm, dir)});
    }
    return processes;
}

} // namespace

Result<ProcessId> startProcess(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const StartOptions& options)
{
    auto pid = spawn(program, arguments, options, -1);
    if (!pid) {
        return pid.error();
    }
    return ProcessId{*pid};
}

Result<int> waitForProcess(ProcessId process)
{
    return waitForPid(static_cast<pid_t>(process.value));
}

Result<std::optional<int>> waitForProcessAtMost(ProcessId process, std::chrono::milliseconds limit)
{
    const auto pid = static_cast<pid_t>(process.value);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended < 0 && errno != EINTR) {
            return Error{"wait: " + errnoText(errno)};
        }
        if (ended == pid) {
            if (WIFSIGNALED(status)) {
                return Error{std::string("signal: ") + strsignal(WTERMSIG(status))};
            }
            return std::optional<int>(WEXITSTATUS(status));
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return std::optional<int>();
        }
        // No portable wait with a limit for one child: looked at again every few milliseconds.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            deadline - now, std::chrono::milliseconds(5)));
    }
}

void endProcess(ProcessId process)
{
    const auto pid = static_cast<pid_t>(process.value);
    kill(pid, SIGKILL);
    (void)waitForPid(pid);
}

// Returns at once and leaves the wait to a background task, so the child's exit is still
// collected. The result is dropped.
void releaseProcess(ProcessId process)
{
    runInBackground([pid = static_cast<pid_t>(process.value)] { (void)waitForPid(pid); });
}

// Returns standard output when the child exits with 0. Any other status, a signal or the time
// limit gives an Error without the output read so far. Without a limit the call may block for as
// long as the output stays open.
Result<std::string> runAndCapture(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  const StartOptions& options,
                                  std::optional<std::chrono::milliseconds> limit)
{
    int fds[2];
    // Close-on-exec keeps the pipe out of children that other threads may start meanwhile; a stray
    // copy of the write end would delay the end of the output.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return Error{"pipe: " + errnoText(errno)};
    }
    auto pid = spawn(program, arguments, options, fds[1]);
    // The launcher's own write end has to go before reading starts, or the read would never see
    // the end of the output.
    close(fds[1]);
    if (!pid) {
        close(fds[0]);
        return pid.error();
    }
    // A fixed point on the steady clock, so the limit covers the whole reading and changes to the
    // wall clock do not move it. The maximum is a filler that is not looked at without a limit.
    const auto deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
    std::string output;
    bool timedOut = false;
    char buffer[65536];
    while (true) {
        int wait = -1;
        if (limit) {
            // Computed anew on each turn: with a limit of 1500 ms and 400 ms gone, poll may wait
            // 1100 ms more. Less than one full millisecond left counts as time up.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                timedOut = true;
                break;
            }
            wait = static_cast<int>(left.count());
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            timedOut = true;
            break;
        }
        // poll also returns when the write end is closed; the read then gives 0, which ends the
        // loop.
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (timedOut) {
        // The killed child still has to be waited for, or it would remain as a zombie.
        kill(*pid, SIGKILL);
        (void)waitForPid(*pid);
        return Error{program + ": time limit exceeded", ErrorKind::TimeLimit};
    }
    auto code = waitForPid(*pid);
    if (!code) {
        return code.error();
    }
    if (*code != 0) {
        return Error{"exit status " + std::to_string(*code)};
    }
    return output;
}

// One name for each process found, so a program running twice appears twice.
Result<std::vector<std::string>> listProcessImageNames()
{
    auto processes = listProcesses();
    if (!processes) {
        return processes.error();
    }
    std::vector<std::string> names;
    names.reserve(processes->size());
    for (RunningProcess& p : *processes) {
        names.push_back(std::move(p.imageName));
    }
    return names;
}

// Succeeds even when nothing matches or a kill is refused; the only Error is a failure to list the
// processes.
Status killProcessesByImageName(const std::string& imageName)
{
    auto processes = listProcesses();
    if (!processes) {
        return processes.error();
    }
    const std::string wanted = foldCase(imageName);
    for (const RunningProcess& p : *processes) {
        // The launcher itself may bear the wanted name and must not kill itself.
        if (p.pid != getpid() && foldCase(p.imageName) == wanted) {
            kill(p.pid, SIGKILL);
        }
    }
    return {};
}

std::optional<std::string> findExecutable(const std::string& name)
{
    auto isExecutable = [](const std::string& path) {
        struct stat info {};
        // Directories usually carry the execute permission too, so the regular file test is needed
        // besides access().
        return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
               access(path.c_str(), X_OK) == 0;
    };
    if (name.empty()) {
        return std::nullopt;
    }
    if (name.find('/') != std::string::npos) {
        return isExecutable(name) ? std::optional(name) : std::nullopt;
    }
    const char* path = std::getenv("PATH");
    const std::string_view dirs = path != nullptr ? path : "";
    std::size_t start = 0;
    // The comparison includes the size so that an empty last entry is visited as well. "/usr/bin:"
    // has 9 characters: the second turn starts at 9 and yields an empty entry, which stands for
    // the current directory.
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        std::string dir(dirs.substr(start, end - start));
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (isExecutable(candidate)) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace vorn::platform
