// A stand-in for the launcher on either side of a hand-over (launcher_handover.h), run in the game
// folder. Its first argument says what it does:
//   confirm           writes "started" with its arguments, one line each, takes over as the
//                     launcher does at its start, then writes "took-over" with the verdict ("go
//                     on" or "give up") and its arguments
//   confirm-at-once   as confirm, without waiting for the old launcher to end
//   confirm-after F   writes "waiting", waits for the file F to appear, then does as confirm
//   exit              ends at once with exit code 3, confirming nothing
//   hang              confirms nothing and runs until it is ended (at most 60 seconds)
//   hand-over MS P A… hands over to the program P with the arguments A… and a bound of MS
//                     milliseconds, as a launcher whose pass replaced its files; writes
//                     "handed-over" with the outcome and ends once the new launcher may take over
// Built once more linked to a library beside it (VORN_NEEDS_LIBRARY), which a copy without that
// library, or with a damaged one, cannot load.
#include "core/updater/install/launcher_handover.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef VORN_NEEDS_LIBRARY
extern "C" int vornHandoverLibraryAnswer();
#endif

namespace {

namespace fs = std::filesystem;

// Written whole under another name first, so that a test waiting for the file reads all of it.
void writeWhole(const fs::path& path, const std::string& text)
{
    const fs::path part = path.string() + ".writing";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::error_code error;
    fs::rename(part, path, error);
}

int confirm(const std::vector<std::string>& arguments, std::chrono::milliseconds oldEndBound)
{
    bool afterUpdate = false;
    std::string lines;
    for (const std::string& argument : arguments) {
        afterUpdate |= argument == vorn::afterUpdateSwitch;
        lines += argument + "\n";
    }
    writeWhole("started", lines);
    const vorn::StartVerdict verdict = vorn::takeOverFromOldLauncher(
        afterUpdate ? vorn::StartKind::AfterUpdate : vorn::StartKind::Plain, oldEndBound);
    writeWhole("took-over",
               std::string(verdict == vorn::StartVerdict::GoOn ? "go on\n" : "give up\n") + lines);
    return 0;
}

const char* outcomeName(vorn::HandoverOutcome outcome)
{
    switch (outcome) {
    case vorn::HandoverOutcome::Confirmed:
        return "confirmed";
    case vorn::HandoverOutcome::RolledBack:
        return "rolled back";
    case vorn::HandoverOutcome::Busy:
        return "busy";
    }
    return "?";
}

} // namespace

int main(int argc, char** argv)
{
#ifdef VORN_NEEDS_LIBRARY
    if (vornHandoverLibraryAnswer() != 42) {
        return 4;
    }
#endif
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const std::string mode = arguments.empty() ? std::string() : arguments.front();
    if (mode == "confirm") {
        return confirm(arguments, vorn::oldLauncherEndBound);
    }
    if (mode == "confirm-at-once") {
        return confirm(arguments, std::chrono::milliseconds(0));
    }
    if (mode == "confirm-after" && arguments.size() >= 2) {
        writeWhole("waiting", "");
        while (!fs::exists(arguments[1])) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return confirm(arguments, vorn::oldLauncherEndBound);
    }
    if (mode == "exit") {
        return 3;
    }
    if (mode == "hang") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (mode == "hand-over" && arguments.size() >= 3) {
        const vorn::HandoverResult result = vorn::handOverToNewLauncher(
            arguments[2], std::vector<std::string>(arguments.begin() + 3, arguments.end()),
            std::chrono::milliseconds(std::stoll(arguments[1])));
        writeWhole("handed-over", std::string(outcomeName(result.outcome)) + "\n");
        return 0;
    }
    std::fputs(
        "usage: launcher_stand_in confirm | confirm-at-once | confirm-after FILE | exit | hang | "
        "hand-over MS PROGRAM [ARGUMENT...]\n",
        stderr);
    return 2;
}
