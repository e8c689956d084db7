#pragma once

#include "core/common/result.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// Exit statuses of every command.
inline constexpr int exitOk = 0;
inline constexpr int exitFound = 1; // a problem was found, or the work failed
inline constexpr int exitUsage = 2; // the command line was wrong

// One command's text for --help and for wrong use.
struct CommandHelp {
    std::string_view name;  // "list"
    std::string_view usage; // "vorn-publish list DIR --base-url URL [-o FILE]"
    std::string_view text;  // what it does, its options, its exit statuses
};

struct Arguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;                // options that take a value
    std::map<std::string, std::vector<std::string>> repeated; // those that may come more than once
    std::set<std::string> flags;                              // options without one
    bool help = false;                                        // -h or --help was given
};

// Splits a command's arguments. `valued` names the options followed by a value ("--base-url",
// "-o"), `flags` those that stand alone, `repeatable` those with a value that may come more than
// once ("--mirror"), kept in their order. "--" ends the options. An unknown option, a missing
// value or another option given twice is an error.
Result<Arguments> parseArguments(const std::vector<std::string>& args,
                                 const std::set<std::string>& valued,
                                 const std::set<std::string>& flags,
                                 const std::set<std::string>& repeatable = {});

// The text with every ASCII control character shown as "?", so that file names and what a server
// sent cannot move the terminal's cursor or start a line of their own.
std::string printable(std::string_view text);

// Prints the help to standard output; returns exitOk.
int printHelp(const CommandHelp& help);
// Prints "vorn-publish NAME: problem" and the usage line to standard error; returns exitUsage.
int usageError(const CommandHelp& help, std::string_view problem);
// Prints "vorn-publish NAME: problem" to standard error, the problem made printable.
void reportError(const CommandHelp& help, std::string_view problem);

// Replaces the file `path` in one step by a new one with `content`, readable by everyone (files
// that a web server serves): the bytes go to a temporary file beside it that is then renamed.
Status replaceFile(const std::string& path, std::string_view content);

} // namespace vorn
