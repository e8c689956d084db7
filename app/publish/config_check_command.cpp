/*
 * Checks one launcher configuration and prints each finding on a line of its own. The file is read
 * into memory first, then the process moves to the file's folder, and only then does
 * checkLauncherConfig look at the text. That order matters: a relative FILE would no longer be
 * found after the move, and relative picture paths would be looked up from the wrong folder before
 * it.
 */
#include "app/publish/command_line.h"
#include "app/publish/commands.h"
#include "core/common/file_io.h"
#include "core/publish/config_check.h"

#include <filesystem>
#include <iostream>
#include <system_error>

namespace vorn {
namespace {

constexpr CommandHelp help = {
    "check-config", "vorn-publish check-config FILE",
    R"(Reads a launcher_config.json as the launcher does and reports what the launcher would
silently ignore or replace by its defaults: a file it cannot read, unknown keys (with the nearest
known key), colours not written #rrggbb, unknown button actions, button pictures that are neither
a file (looked up from FILE's folder in the launcher's order) nor built in, sizes out of range,
and a server.filelist_public_key that the launcher cannot read (it must be the text of keygen's
NAME.pub; with any other, such as PEM text, every update fails). Values are quoted only for
colours, actions, pictures and sizes, so the launch token is never printed.

Exit status: 0 nothing found, 1 something found or FILE unreadable, 2 wrong use.
)"};

} // namespace

int runConfigCheckCommand(const std::vector<std::string>& args)
{
    auto parsed = parseArguments(args, {}, {});
    if (!parsed) {
        return usageError(help, parsed.error().text);
    }
    if (parsed->help) {
        return printHelp(help);
    }
    if (parsed->positional.size() != 1) {
        return usageError(help, "give one FILE");
    }
    const std::string& file = parsed->positional[0];
    auto text = readWholeFile(file);
    if (!text) {
        reportError(help, text.error().text);
        return exitFound;
    }
    // The launcher looks pictures up from the game folder, where its configuration lies.
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    // A bare "launcher_config.json" has an empty parent path: the process is already in the right
    // folder, and error stays clear.
    std::error_code error;
    if (!folder.empty()) {
        // This changes the folder of the whole process, which is acceptable because the command
        // ends soon after; nothing below opens FILE again.
        std::filesystem::current_path(folder, error);
    }
    // Going on from the wrong folder would report pictures as absent that the launcher does find,
    // so the command stops here.
    if (error) {
        reportError(help, "cannot enter " + folder.string() + ": " + error.message());
        return exitFound;
    }
    const auto findings = checkLauncherConfig(*text);
    for (const ConfigFinding& finding : findings) {
        // A finding about the file as a whole has an empty where; the inner ": " is then left out,
        // giving "FILE: problem" instead of "FILE: where: problem".
        std::cout << printable(file) << ": "
                  << printable(finding.where.empty() ? "" : finding.where + ": ")
                  << printable(finding.problem) << "\n";
    }
    if (findings.empty()) {
        std::cout << file << ": nothing found\n";
        return exitOk;
    }
    std::cout << findings.size() << " finding(s)\n";
    return exitFound;
}

} // namespace vorn
