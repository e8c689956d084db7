#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vorn::test {

// One finished run of the vorn-publish program.
struct ProgramRun {
    int exitCode = -1; // -1 when it did not exit normally
    std::string out;   // standard output
    std::string err;   // standard error
};

// Runs the built vorn-publish with the arguments in the working directory, standard input empty,
// and waits for it to end.
ProgramRun runPublish(const std::vector<std::string>& args);

// Runs `work` on a thread of its own that file permissions bind even when the tests run as root:
// as root the thread drops the capabilities that override them (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH) from its effective and bounding sets, so programs it starts go without
// them too. Other threads keep theirs. Returns false, without running `work`, when they cannot be
// dropped.
bool runBoundByFilePermissions(const std::function<void()>& work);

} // namespace vorn::test
