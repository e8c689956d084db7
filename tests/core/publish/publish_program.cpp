#include "tests/core/publish/publish_program.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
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
    std::rewind(file);
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, n);
    }
    return text;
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
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ProgramRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readAll(out.get());
    run.err = readAll(err.get());
    return run;
}

} // namespace vorn::test
