/*
 * Installs the fake game and steers it through files in its working directory: a test waits for a
 * file the game writes, then ends it by creating another.
 */
#include "tests/support/fake_game.h"

#include "tests/support/process_shim.h"
#include "tests/support/temp_dir.h"

#include <thread>

namespace vorn::test {

std::string uniqueGameName(std::string_view stem)
{
    return std::string(stem) + "-" + std::to_string(currentProcessId()) + ".exe";
}

void installFakeGame(const std::filesystem::path& folder, const std::string& name)
{
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(VORN_FAKE_GAME, folder / name,
                               std::filesystem::copy_options::overwrite_existing);
    // Replaces the copied file's permissions, so the program can be run whatever mode the source
    // had.
    std::filesystem::permissions(folder / name, std::filesystem::perms::owner_all);
}

bool waitForFile(const std::filesystem::path& path, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The file is looked for before the clock, so one that already exists succeeds even with a
    // limit of zero.
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void tellGameToQuit(const std::filesystem::path& folder, const std::string& name)
{
    // The game checks only that this file exists, so it can be empty.
    writeFile(folder / (name + ".quit"), "");
}

} // namespace vorn::test
