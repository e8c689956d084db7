#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vorn::test {

// A program started by a test, with its standard output (and error) read through a pipe. The
// child is killed when the object goes.
class ChildProcess final {
public:
    // `environment` entries ("NAME=value") are added to the test's own environment, in place of
    // its entries of the same names.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads output until a line equal to `line` has arrived or the time is up; returns whether it
    // arrived.
    bool waitForLine(const std::string& line, std::chrono::milliseconds limit);
    // Everything read so far.
    const std::string& output() const { return received; }
    // Waits for the child to end by itself; returns its exit code, or -1 after the time is up.
    int waitForExit(std::chrono::milliseconds limit);

private:
    bool readSome(std::chrono::milliseconds limit);

    pid_t pid = -1;
    int outFd = -1;
    std::string received;
};

} // namespace vorn::test
