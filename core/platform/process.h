#pragma once

#include "core/common/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Starting, watching and ending programs. Arguments always travel as a list: no shell is
// involved and no command line is built from data (Windows quotes each argument by the standard
// rules). One implementation per system: process_posix.cpp, process_windows.cpp.
namespace vorn::platform {

// A started child process: the pid on POSIX systems, the process handle on Windows.
struct ProcessId {
    std::intptr_t value = 0;
};

struct StartOptions {
    std::string workingDirectory{}; // empty: the launcher's own
    bool hideWindow = false;        // Windows only: start the child's window hidden
};

// Starts `program` with `arguments`. A program name without a separator is looked up on the
// search path. The error text is the system's reason, as in "fork/exec ./Vorn.exe: no such file
// or directory".
Result<ProcessId> startProcess(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const StartOptions& options = {});

// Blocks until the process ends; returns its exit code.
Result<int> waitForProcess(ProcessId process);

// Waits at most `limit` for the process to end. When it ended, the process is given up as by
// waitForProcess and its exit code returned (an error when a signal ended it); while it still
// runs, nothing.
Result<std::optional<int>> waitForProcessAtMost(ProcessId process, std::chrono::milliseconds limit);

// Ends a started process at once, waits for it and gives it up.
void endProcess(ProcessId process);

// Gives up a started process without waiting for it; it is reaped in the background, so no
// zombie is left behind.
void releaseProcess(ProcessId process);

// Starts a program and does not wait for it; a failure to start is returned, not reported.
Status startDetached(const std::string& program, const std::vector<std::string>& arguments,
                     const StartOptions& options = {});

// Runs a program with no standard input to completion and returns its standard output. A
// program that cannot be run or ends with a non-zero status is an error. When `limit` is given
// and passes first, the program is killed and the run is an error of kind TimeLimit.
Result<std::string> runAndCapture(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  const StartOptions& options = {},
                                  std::optional<std::chrono::milliseconds> limit = std::nullopt);

// The image names of the running processes, one per process. On Windows, the first field of each
// line of "tasklist"; elsewhere the name each process was started as.
Result<std::vector<std::string>> listProcessImageNames();

// Ends every process whose image name equals `imageName`, ignoring letter case. Ending none is
// not an error.
Status killProcessesByImageName(const std::string& imageName);

// The full path of an executable found on the search path, or nothing.
std::optional<std::string> findExecutable(const std::string& name);

} // namespace vorn::platform
