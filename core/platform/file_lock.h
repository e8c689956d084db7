#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vorn::platform {

// An exclusive hold on a lock file, taken without waiting. The system releases it when the
// object goes or the process ends, however it ends (a crash, a kill), so a lock is never left
// behind. Holds exclude each other within one process too. The file itself stays.
class FileLock final {
public:
    enum class State {
        Held, // this object holds the lock
        Busy, // another holder has it
        // The lock file is missing and its folder cannot be written: no one can write there.
        FolderReadOnly,
        Unavailable, // the lock file could not be opened or locked (failure() tells why)
    };

    // Opens `path` (created when missing, never through a link) and tries to lock it. A link, an
    // empty folder or any other object than a regular file at the name is removed and the file
    // made anew. The lock is held only once the name leads to the very file locked, so a lock file
    // replaced by another holder at the same moment is not a second hold.
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    State state() const { return outcome; }
    const std::string& failure() const { return why; }

private:
    std::intptr_t handle = -1;
    State outcome = State::Unavailable;
    std::string why;
};

} // namespace vorn::platform
