/*
 * Runs the current test a second time in a child: unshare starts a shell, the shell mounts the
 * tmpfs, then replaces itself with this same test binary, filtered to that one test. The folder
 * travels in an environment variable, which ownVolume() reads, so a test can tell the two runs
 * apart. A line echoed between mount and test shows how far the child came.
 */
#include "tests/support/child_process.h"
#include "tests/support/own_volume.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace vorn::test {
namespace {

constexpr const char* folderVariable = "VORN_TEST_OWN_VOLUME";
constexpr const char* readyLine = "vorn-test: own volume mounted";

} // namespace

OwnVolumeRun runOnOwnVolume(const std::filesystem::path& folder, const std::string& options)
{
    OwnVolumeRun run;
    std::error_code error;
    const std::filesystem::path unshare = "/usr/bin/unshare";
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !std::filesystem::exists(unshare)) {
        run.output = "no unshare, or no /proc/self/exe";
        return run;
    }
    // Set only while a test runs, so the call has to come from inside one.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    // $1 the folder, $2 the options, then the test program and its arguments.
    const std::string script = "mount -t tmpfs -o \"$2\" vorn-test \"$1\" || exit 77; echo '" +
                               std::string(readyLine) + "'; shift 2; exec \"$@\"";
    // After the script, "sh" fills $0, so the folder and options become $1 and $2; "shift 2"
    // leaves the binary and its filter for exec.
    ChildProcess child({unshare.string(), "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
                        script, "sh", folder.string(), options, self.string(), filter},
                       {std::string(folderVariable) + "=" + folder.string()});
    const int code = child.waitForExit(std::chrono::minutes(2));
    run.output = child.output();
    // A refused mount exits with 77 before the echo, so the missing line means the test never
    // started, whatever the code.
    if (run.output.find(readyLine) == std::string::npos) {
        run.outcome = OwnVolumeRun::Outcome::Unavailable;
    } else {
        run.outcome = code == 0 ? OwnVolumeRun::Outcome::Passed : OwnVolumeRun::Outcome::Failed;
    }
    return run;
}

std::optional<std::filesystem::path> ownVolume()
{
    const char* folder = std::getenv(folderVariable);
    if (folder == nullptr || *folder == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(folder);
}

} // namespace vorn::test
