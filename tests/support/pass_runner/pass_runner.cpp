// An update pass in a process of its own, for tests that end it from outside as a player's
// system would (a kill, a power cut): runs one pass in its working directory against the list at
// the address it is given and exits with 0 when the pass succeeded, 1 when it failed.
#include "core/launcher/config.h"
#include "core/updater/pass/update_pass.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: pass_runner <file list URL>\n", stderr);
        return 2;
    }
    vorn::LauncherConfig config;
    config.Server.FilelistURL = argv[1];
    vorn::setLauncherConfig(std::move(config));
    const vorn::Status status = vorn::updateFiles(nullptr, nullptr, nullptr);
    if (!status.ok()) {
        std::fprintf(stderr, "%s\n", status.error().text.c_str());
    }
    return status.ok() ? 0 : 1;
}
