#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Something in a launcher_config.json that the launcher would silently ignore or replace.
struct ConfigFinding {
    std::string where;   // the value's place, as "buttons[1].action"; empty for the whole file
    std::string problem; // what the launcher does with it
};

// Reads the text as the launcher does (parseLauncherConfig) and lists: a file the launcher cannot
// read; keys it does not know, with the nearest known key; colours not written "#rrggbb"; button
// actions it does not know; button pictures that are neither a file nor built in (looked up from
// the working directory in the launcher's order, so run it from the configuration's folder); sizes
// out of range (negative sizes, window and button sizes above 10000, font sizes above 1000, ports
// above 65535); a filelist public key the launcher cannot read (checkListPublicKey), with which
// every update fails. No value of another kind is ever quoted, so a launch token is never shown.
std::vector<ConfigFinding> checkLauncherConfig(std::string_view json);

// The edit distance (insertions, deletions and substitutions of bytes) between two texts.
std::size_t editDistance(std::string_view a, std::string_view b);

} // namespace vorn
