#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vorn::test {

// A test that needs a volume of its own (one that fills up, or one that cannot be written even by
// root) runs again in a child process in which a folder is a tmpfs mounted with the given options
// ("size=2m", "ro"), inside a user and mount namespace of the child's own (unshare -rm): the
// system's real ENOSPC and EROFS, without root and without touching the machine's mounts. POSIX
// systems with unprivileged user namespaces only; elsewhere the run is Unavailable.
struct OwnVolumeRun {
    enum class Outcome { Passed, Failed, Unavailable };
    Outcome outcome = Outcome::Unavailable;
    std::string output; // the child's standard output and error
};

// Runs the test at hand (its full name) again in such a child, with `folder` (absolute) as the
// mount point, and waits for it.
OwnVolumeRun runOnOwnVolume(const std::filesystem::path& folder, const std::string& options);

// In such a child, the folder mounted for it; none in any other process.
std::optional<std::filesystem::path> ownVolume();

} // namespace vorn::test
