#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

// A folder of stand-in programs made the whole search path, so that only the tools a test puts
// there can be found. The previous search path comes back when the object goes.
class FakeTools final {
public:
    explicit FakeTools(std::filesystem::path folder);
    ~FakeTools();
    FakeTools(const FakeTools&) = delete;
    FakeTools& operator=(const FakeTools&) = delete;

    const std::filesystem::path& folder() const { return dir; }

    // A program that writes each of its arguments as one line to "<name>.args" in the folder
    // and then adds one line to "<name>.calls".
    void addRecorder(const std::string& name);
    // A shell script with the given body. On Windows a stand-in program runs it, which
    // understands only the few lines the tests write (tests/support/fake_tool/fake_tool.cpp).
    void addScript(const std::string& name, const std::string& body);
    // A link to a real program.
    void addLink(const std::string& name, const std::filesystem::path& target);

    std::vector<std::string> arguments(const std::string& name) const;
    int calls(const std::string& name) const;
    // Waits until `name` has been started `count` times; false when `limit` passed first.
    bool waitForCalls(const std::string& name, int count, std::chrono::milliseconds limit) const;

private:
    std::filesystem::path dir;
    std::optional<std::string> previousPath;
};

// Makes the test's standard input an open pipe that nobody writes to, so that a child that
// inherited it and read from it would wait for ever. The previous standard input comes back when
// the object goes.
class SilentStandardInput final {
public:
    SilentStandardInput();
    ~SilentStandardInput();
    SilentStandardInput(const SilentStandardInput&) = delete;
    SilentStandardInput& operator=(const SilentStandardInput&) = delete;

private:
    int savedInput = -1;
    int writeEnd = -1;
};

} // namespace vorn::test
