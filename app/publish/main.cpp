// vorn-publish: the operator's tool for a release on the game's web server. It writes the file
// list and the removal list, signs the list, checks a server as the launcher reads it, and checks
// a launcher configuration.
#include "app/publish/command_line.h"
#include "app/publish/commands.h"

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Serves both as the answer to a request for help and as the explanation after a wrong call; only
// the stream and the exit status differ.
constexpr std::string_view overview =
    R"(usage: vorn-publish COMMAND [ARGUMENTS]

Prepares and checks a release of the game files on the web server the launcher reads.

commands:
  list DIR --base-url URL [-o FILE]   write the file list (filelist.json) of a release folder
  removals OLD NEW                    print delete.txt: what OLD has and NEW has not
  keygen NAME                         make a signing key pair NAME.key and NAME.pub
  sign LIST --key NAME.key            write LIST.sig, the signature of a file list
  check BASE_URL [--deep] [--json] [--public-key KEY]
                                      read a server as the launcher does and report faults
  check-config FILE                   report what the launcher ignores in a launcher_config.json

"vorn-publish COMMAND --help" tells more about each.
Exit status: 0 all is well, 1 a problem was found, 2 wrong use.
)";

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // No command at all counts as wrong use, so the text goes to standard error and a script sees
    // status 2.
    if (args.empty()) {
        std::cerr << overview;
        return vorn::exitUsage;
    }
    // This must be a copy: the erase below moves the other arguments forward, and a reference to
    // the front would then name the argument after the command.
    const std::string command = args.front();
    args.erase(args.begin());
    // Only the first argument is looked at here. In "list --help" the first one is "list", so the
    // request reaches that command's own parser.
    if (command == "-h" || command == "--help" || command == "help") {
        std::cout << overview;
        return vorn::exitOk;
    }
    // Names are compared whole, without abbreviations or regard for letter case, and each command
    // receives just the arguments after its name.
    if (command == "list") {
        return vorn::runListCommand(args);
    }
    if (command == "removals") {
        return vorn::runRemovalsCommand(args);
    }
    if (command == "check") {
        return vorn::runCheckCommand(args);
    }
    if (command == "keygen") {
        return vorn::runKeygenCommand(args);
    }
    if (command == "sign") {
        return vorn::runSignCommand(args);
    }
    if (command == "check-config") {
        return vorn::runConfigCheckCommand(args);
    }
    // Reached only when no name above matched.
    std::cerr << "vorn-publish: unknown command \"" << command << "\"\n\n" << overview;
    return vorn::exitUsage;
}
