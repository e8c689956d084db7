#pragma once

#include <string>
#include <vector>

namespace vorn {

// The commands of vorn-publish. Each takes the arguments after its name and returns the
// program's exit status: 0 all is well, 1 a problem was found, 2 wrong use.
int runListCommand(const std::vector<std::string>& args);
int runRemovalsCommand(const std::vector<std::string>& args);
int runCheckCommand(const std::vector<std::string>& args);
int runKeygenCommand(const std::vector<std::string>& args);
int runSignCommand(const std::vector<std::string>& args);
int runConfigCheckCommand(const std::vector<std::string>& args);

} // namespace vorn
