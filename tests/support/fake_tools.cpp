#include "tests/support/fake_tools.h"

#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace vorn::test {

namespace {

std::vector<std::string> lines(const std::filesystem::path& file)
{
    std::vector<std::string> result;
    std::istringstream in(readFile(file));
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

} // namespace

FakeTools::FakeTools(std::filesystem::path folder)
    : dir(std::filesystem::absolute(folder))
{
    std::filesystem::create_directories(dir);
    if (const char* path = std::getenv("PATH")) {
        previousPath = path;
    }
    setenv("PATH", dir.c_str(), 1);
}

FakeTools::~FakeTools()
{
    if (previousPath) {
        setenv("PATH", previousPath->c_str(), 1);
    } else {
        unsetenv("PATH");
    }
}

void FakeTools::addRecorder(const std::string& name)
{
    const std::string base = "'" + (dir / name).string();
    addScript(name, "for argument in \"$@\"; do printf '%s\\n' \"$argument\" >> " + base +
                        ".args'; done\nprintf 'started\\n' >> " + base + ".calls'\n");
}

void FakeTools::addScript(const std::string& name, const std::string& body)
{
    const std::filesystem::path file = dir / name;
    writeFile(file, "#!/bin/sh\n" + body);
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

void FakeTools::addLink(const std::string& name, const std::filesystem::path& target)
{
    std::filesystem::create_symlink(target, dir / name);
}

std::vector<std::string> FakeTools::arguments(const std::string& name) const
{
    return lines(dir / (name + ".args"));
}

int FakeTools::calls(const std::string& name) const
{
    return static_cast<int>(lines(dir / (name + ".calls")).size());
}

bool FakeTools::waitForCalls(const std::string& name, int count,
                             std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (calls(name) < count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

SilentStandardInput::SilentStandardInput()
{
    int ends[2];
    if (pipe(ends) != 0) {
        return;
    }
    savedInput = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    writeEnd = ends[1];
}

SilentStandardInput::~SilentStandardInput()
{
    if (savedInput >= 0) {
        dup2(savedInput, STDIN_FILENO);
        close(savedInput);
    }
    if (writeEnd >= 0) {
        close(writeEnd);
    }
}

} // namespace vorn::test
