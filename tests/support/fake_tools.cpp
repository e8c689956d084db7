#include "tests/support/fake_tools.h"

#include "tests/support/process_shim.h"
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <sstream>
#include <thread>
#include <tuple>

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
    // Without a PATH, `previousPath` stays without a value, which differs from a PATH set to empty
    // text.
    if (const char* path = std::getenv("PATH")) {
        previousPath = path;
    }
    setEnvironment("PATH", dir.string());
}

FakeTools::~FakeTools()
{
    setEnvironment("PATH", previousPath);
}

void FakeTools::addRecorder(const std::string& name)
{
#ifdef _WIN32
    // Windows runs no shell script: a small program records the same way.
    std::filesystem::copy_file(VORN_FAKE_TOOL, dir / (name + ".exe"),
                               std::filesystem::copy_options::overwrite_existing);
#else
    // The quote opened here is closed after the suffix, giving '/t/tool.args' for folder /t, so
    // spaces in the path do no harm. The ".calls" line is written last: once a call is counted,
    // its arguments are recorded.
    const std::string base = "'" + (dir / name).string();
    addScript(name, "for argument in \"$@\"; do printf '%s\\n' \"$argument\" >> " + base +
                        ".args'; done\nprintf 'started\\n' >> " + base + ".calls'\n");
#endif
}

void FakeTools::addScript(const std::string& name, const std::string& body)
{
#ifdef _WIN32
    // The same program runs "<name>.sh", understanding the few lines the tests write.
    writeFile(dir / (name + ".sh"), body);
    // The copied program looks for the ".sh" file beside it and runs that instead of recording.
    addRecorder(name);
#else
    const std::filesystem::path file = dir / name;
    writeFile(file, "#!/bin/sh\n" + body);
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
#endif
}

void FakeTools::addLink(const std::string& name, const std::filesystem::path& target)
{
    std::filesystem::create_symlink(target, dir / name);
}

std::vector<std::string> FakeTools::arguments(const std::string& name) const
{
    // Recorders append, so this holds the arguments of all calls in a row, with nothing marking
    // where one call ends.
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
    // The write end is kept open for the object's lifetime; closing it would give a reader the end
    // of input instead of a wait.
    std::tie(savedInput, writeEnd) = replaceStandardInputWithPipe();
}

SilentStandardInput::~SilentStandardInput()
{
    restoreStandardInput({savedInput, writeEnd});
}

} // namespace vorn::test
