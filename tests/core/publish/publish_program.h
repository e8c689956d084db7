#pragma once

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

} // namespace vorn::test
