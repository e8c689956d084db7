#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The process-wide calls of the test support that differ between POSIX systems and Windows:
// process_shim_posix.cpp, process_shim_windows.cpp.
namespace vorn::test {

// Sets an environment variable of this process, or removes it when `value` is empty.
void setEnvironment(const std::string& name, const std::optional<std::string>& value);

int currentProcessId();

// Makes a new folder "vorn-test-XXXXXX" (random letters) in the system's temporary folder.
std::filesystem::path makeTemporaryFolder();

// Replaces standard input with the read end of a new pipe; returns the descriptors to give to
// restoreStandardInput: the saved standard input and the pipe's write end (-1 on failure).
std::pair<int, int> replaceStandardInputWithPipe();
void restoreStandardInput(std::pair<int, int> saved);

} // namespace vorn::test
