/*
 * Compares two releases and prints the paths that the first has and the second lacks. The
 * arguments are checked first, then both sources are read, OLD before NEW, and the difference is
 * taken only once both are in hand. A source that cannot be read ends the run before any of the
 * list is printed. Wrong use goes through usageError, the other failures end with exitFound.
 */
#include "app/publish/command_line.h"
#include "app/publish/commands.h"
#include "core/publish/removals.h"

#include <iostream>

namespace vorn {
namespace {

constexpr CommandHelp help = {
    "removals", "vorn-publish removals OLD NEW",
    R"(Prints the lines of delete.txt for going from release OLD to release NEW: the paths (with
"/") that OLD has and NEW has not, sorted. OLD and NEW are each a release folder or a file list
(filelist.json). A path that NEW holds in another letter case is not printed, since on Windows it
is the new file.

Exit status: 0 printed, 1 a source cannot be read or a path cannot be written as a line of
delete.txt (white space around it, a leading "#"), 2 wrong use.
)"};

} // namespace

int runRemovalsCommand(const std::vector<std::string>& args)
{
    auto parsed = parseArguments(args, {}, {});
    if (!parsed) {
        return usageError(help, parsed.error().text);
    }
    if (parsed->help) {
        return printHelp(help);
    }
    if (parsed->positional.size() != 2) {
        return usageError(help, "give OLD and NEW");
    }
    auto oldPaths = releasePaths(parsed->positional[0]);
    if (!oldPaths) {
        reportError(help, oldPaths.error().text);
        return exitFound;
    }
    auto newPaths = releasePaths(parsed->positional[1]);
    if (!newPaths) {
        reportError(help, newPaths.error().text);
        return exitFound;
    }
    std::vector<std::string> lines;
    int status = exitOk;
    for (std::string& path : pathsToRemove(*oldPaths, *newPaths)) {
        if (fitsRemovalLine(path)) {
            // Moved only in this branch, because the other one still needs the path for its
            // message.
            lines.push_back(std::move(path));
        } else {
            // One such path does not stop the run: the remaining lines are still printed, and the
            // status tells the caller that the list is incomplete.
            reportError(help, "\"" + path + "\" cannot be written as a line of delete.txt");
            status = exitFound;
        }
    }
    // The flush makes a failed write, such as one to a full disk, show in the state of std::cout,
    // which the next line turns into exitFound.
    std::cout << removalListText(lines) << std::flush;
    return std::cout ? status : exitFound;
}

} // namespace vorn
