#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorn::test {

// A game program name unique to this test process, so that tests running side by side never
// count each other's games: "<stem>-<pid>.exe".
std::string uniqueGameName(std::string_view stem = "Vorn");

// Copies the fake game program into `folder` under `name`, executable.
void installFakeGame(const std::filesystem::path& folder, const std::string& name);

// The fake game writes "<name>.args" into its working directory when it has started, and ends
// once "<name>.quit" appears there.
bool waitForFile(const std::filesystem::path& path,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));
void tellGameToQuit(const std::filesystem::path& folder, const std::string& name);

} // namespace vorn::test
