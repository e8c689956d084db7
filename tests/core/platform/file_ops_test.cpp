#include "core/common/file_io.h"
#include "core/platform/file_ops.h"
#include "core/platform/file_sync.h"
#include "core/platform/held_file_retry.h"
#include "tests/support/held_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vorn {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

#ifdef _WIN32
constexpr bool onWindows = true;
#else
constexpr bool onWindows = false;
#endif

class FileOps : public test::TempDirTest {
protected:
    // Nested folders under the working directory whose absolute path is at least `length`
    // characters long, outermost first.
    static std::vector<fs::path> foldersOfLength(std::size_t length)
    {
        std::vector<fs::path> folders;
        fs::path folder;
        while (pathToUtf8(fs::current_path() / folder).size() < length) {
            folder /= pathFromUtf8(std::to_string(folders.size()) + "-" + std::string(80, 'k'));
            folders.push_back(folder);
        }
        return folders;
    }

    static void write(const fs::path& file, const std::string& content)
    {
        std::FILE* out = openFile(file, "wb");
        ASSERT_NE(out, nullptr) << pathToUtf8(file);
        EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), out), content.size());
        EXPECT_EQ(std::fclose(out), 0);
    }
};

// Every operation the updater and the removal list use, on a short path and on one far past
// Windows' 260 characters: both behave the same.
TEST_F(FileOps, ShortAndLongPathsBehaveTheSame)
{
    for (const std::size_t length : {std::size_t{0}, std::size_t{320}}) {
        SCOPED_TRACE(length);
        std::vector<fs::path> folders = foldersOfLength(length);
        const fs::path base = folders.empty() ? fs::path(".") : folders.back();
        const fs::path folder = base / pathFromUtf8("alt/klasör");
        const fs::path file = folder / pathFromUtf8("dosya.txt");
        const fs::path other = folder / pathFromUtf8("diğer.txt");
        std::error_code error;

        EXPECT_TRUE(platform::createDirectories(folder, error));
        EXPECT_FALSE(error) << error.message();
        EXPECT_FALSE(platform::createDirectories(folder, error));
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(platform::fileStatus(folder, error).type(), fs::file_type::directory);

        write(file, "içerik");
        const fs::file_status written = platform::symlinkStatus(file, error);
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(written.type(), fs::file_type::regular);
        EXPECT_NE(written.permissions() & fs::perms::owner_write, fs::perms::none);
        EXPECT_EQ(platform::fileSize(file, error), 7U);

        platform::resizeFile(file, 2, error);
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(platform::fileSize(file, error), 2U);
        const auto cut = readWholeFile(pathToUtf8(file));
        ASSERT_TRUE(cut.ok()) << cut.error().text;
        EXPECT_EQ(*cut, "i\xC3");

        write(other, "eski");
        platform::renamePath(file, other, error);
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(platform::fileSize(other, error), 2U);
        EXPECT_EQ(platform::fileStatus(file, error).type(), fs::file_type::not_found);
        EXPECT_EQ(error, std::errc::no_such_file_or_directory);
        (void)platform::fileSize(file, error);
        EXPECT_EQ(error, std::errc::no_such_file_or_directory);
        (void)platform::fileSize(folder, error);
        EXPECT_EQ(error, std::errc::is_a_directory);

        // A file over a folder, a folder under a file.
        const fs::path empty = folder / pathFromUtf8("boş");
        EXPECT_TRUE(platform::createDirectories(empty, error));

        std::vector<platform::FolderEntry> entries = platform::listFolder(folder, error);
        EXPECT_FALSE(error) << error.message();
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        ASSERT_EQ(entries.size(), 2U);
        EXPECT_EQ(pathToUtf8(entries[0].name), "boş");
        EXPECT_EQ(entries[0].type, fs::file_type::directory);
        EXPECT_EQ(pathToUtf8(entries[1].name), "diğer.txt");
        EXPECT_EQ(entries[1].type, fs::file_type::regular);
        EXPECT_TRUE(platform::listFolder(folder / "yok", error).empty());
        EXPECT_EQ(error, std::errc::no_such_file_or_directory);

        const fs::path root = platform::canonicalPath(".", error);
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(pathToUtf8(platform::canonicalPath(empty / ".." / pathFromUtf8("boş"), error)),
                  pathToUtf8((root / empty).lexically_normal().make_preferred()));
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(platform::canonicalPath(folder / "yok", error), fs::path());
        EXPECT_EQ(error, std::errc::no_such_file_or_directory);

        platform::renamePath(other, empty, error);
        EXPECT_EQ(error, std::errc::is_a_directory);
        EXPECT_TRUE(platform::removePath(empty, error));
        EXPECT_FALSE(platform::createDirectories(other / "alt", error));
        EXPECT_EQ(error, std::errc::not_a_directory);

        EXPECT_FALSE(platform::removePath(folder, error));
        EXPECT_TRUE(error) << "a folder with a file in it was removed";
        EXPECT_TRUE(platform::removePath(other, error));
        EXPECT_FALSE(error) << error.message();
        EXPECT_FALSE(platform::removePath(other, error));
        EXPECT_FALSE(error) << error.message();

        // Emptied from the innermost folder out: the temporary folder's removal afterwards goes
        // through std::filesystem, which does not reach a long path on Windows.
        folders.push_back(base / "alt");
        folders.push_back(folder);
        for (auto at = folders.rbegin(); at != folders.rend(); ++at) {
            EXPECT_TRUE(platform::removePath(*at, error)) << pathToUtf8(*at);
            EXPECT_FALSE(error) << error.message();
        }
        EXPECT_EQ(platform::fileStatus(folders.front(), error).type(), fs::file_type::not_found);
    }
}

// The long form is what Windows needs and only where it needs it.
TEST_F(FileOps, SystemPathIsTheLongFormOfLongPathsOnWindows)
{
    const std::string cwd = pathToUtf8(fs::current_path());
    const std::string name(100, 'u');
    const std::string longPath = name + "/" + name + "/" + name + "/dosya.txt";
    // Windows creates folders of up to 247 characters, and anything else up to 259, as written.
    const std::string below(247 - cwd.size() - 1, 'b');
    const std::string at(248 - cwd.size() - 1, 'a');
    const auto absolute = [&](const std::string& path) {
        return pathToUtf8((fs::current_path() / pathFromUtf8(path)).make_preferred());
    };
    struct Case {
        std::string path;
        std::string windows; // what Windows is given; empty: the path as it is
    };
    const std::vector<Case> cases = {
        {"kısa/dosya.txt", {}},
        {below, {}},
        {at, R"(\\?\)" + absolute(at)},
        {longPath, R"(\\?\)" + absolute(longPath)},
        {"x/./../" + longPath, R"(\\?\)" + absolute(longPath)},
        {R"(\\sunucu\oyun\)" + longPath,
         R"(\\?\UNC\sunucu\oyun\)" + pathToUtf8(pathFromUtf8(longPath).make_preferred())},
        {R"(\\?\C:\)" + longPath, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string given = pathToUtf8(systemPath(pathFromUtf8(c.path)));
#ifdef _WIN32
        EXPECT_EQ(given, c.windows.empty() ? c.path : c.windows);
#else
        EXPECT_EQ(given, c.path);
#endif
    }
}

// A batch flushes what it can; a file gone is no error, and one it cannot open for writing is
// named (Windows flushes only through a handle that may write: a file that another program holds
// without sharing is one).
TEST_F(FileOps, BatchFlushNamesTheFilesItCouldNotFlush)
{
    std::vector<fs::path> files;
    for (int i = 0; i < 70; ++i) { // past the count that Linux flushes one by one
        files.emplace_back("f" + std::to_string(i));
        test::writeFile(files.back(), "content");
    }
    test::writeFile("held", "content");
#ifdef _WIN32
    const HANDLE holder = CreateFileW(L"held", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const std::vector<fs::path> expected = {"held"};
#else
    const std::vector<fs::path> expected;
#endif
    for (const std::size_t count : {std::size_t{3}, files.size()}) {
        SCOPED_TRACE(count);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < count; ++i) {
            names.push_back(pathToUtf8(files[i]));
        }
        names.emplace_back("gone");
        names.emplace_back("held");
        const std::vector<std::string_view> batch(names.begin(), names.end());
        const auto passedOver = platform::flushBatch(".", batch);
        ASSERT_TRUE(passedOver) << passedOver.error().text;
        EXPECT_EQ(*passedOver, expected);
    }
#ifdef _WIN32
    CloseHandle(holder);
#endif
}

// The operations that another program holding a file makes fail on Windows, each on a file
// "held": renaming it, renaming another file over it, opening it for writing. Their error, as the
// caller passes it to retryWhileHeld.
struct HeldOperation {
    const char* name;
    const char* holderMode;
    std::function<std::error_code()> attempt;
    const char* result;  // a file that once it has worked holds
    const char* content; // this
};

std::vector<HeldOperation> heldOperations()
{
    const auto rename = [](const char* from, const char* to) {
        return [from, to] {
            std::error_code error;
            platform::renamePath(from, to, error);
            return error;
        };
    };
    const auto openForWriting = [] {
        std::FILE* file = openFile(std::string("held"), "wb");
        if (file == nullptr) {
            return std::error_code(errno, std::generic_category());
        }
        std::fputs("new", file);
        std::fclose(file);
        return std::error_code();
    };
    return {{"rename away", "no-share-delete", rename("held", "moved"), "moved", "old"},
            {"rename over", "no-share-delete", rename("new", "held"), "held", "new"},
            {"open", "no-share-write", openForWriting, "held", "new"}};
}

// Each operation fails while the file is held and is tried again after a pause; the holder lets
// go during the first pause, and the second try works. A POSIX system never stands in the way.
TEST_F(FileOps, HeldFileIsTriedAgainOnceLetGo)
{
    for (const HeldOperation& operation : heldOperations()) {
        SCOPED_TRACE(operation.name);
        test::writeFile("held", "old");
        test::writeFile("new", "new");
        test::HeldFile holder("held", operation.holderMode);
        ASSERT_TRUE(holder.held());
        std::vector<milliseconds> pauses;
        const std::error_code error =
            platform::retryWhileHeld(operation.attempt, [&](milliseconds pause) {
                pauses.push_back(pause);
                EXPECT_TRUE(holder.release());
                return true;
            });
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(test::readFile(operation.result), operation.content);
        const std::vector<milliseconds> expected =
            onWindows ? std::vector<milliseconds>{platform::heldFilePauses.front()}
                      : std::vector<milliseconds>{};
        EXPECT_EQ(pauses, expected);
        holder.release();
        for (const char* name : {"held", "new", "moved", "held.held", "held.release"}) {
            fs::remove(name);
        }
    }
}

// Held through every try: the error after the last pause of the schedule is the held file's; a
// stop ends the waiting at once, after the first try.
TEST_F(FileOps, HeldFileIsGivenUpAfterTheLastPauseOrAStop)
{
    const std::vector<milliseconds> schedule(platform::heldFilePauses.begin(),
                                             platform::heldFilePauses.end());
    std::stop_source stopped;
    stopped.request_stop();
    for (const HeldOperation& operation : heldOperations()) {
        SCOPED_TRACE(operation.name);
        test::writeFile("held", "old");
        test::writeFile("new", "new");
        test::HeldFile holder("held", operation.holderMode);
        ASSERT_TRUE(holder.held());
        std::vector<milliseconds> pauses;
        int tries = 0;
        const auto counted = [&] {
            ++tries;
            return operation.attempt();
        };
        std::error_code error = platform::retryWhileHeld(counted, [&](milliseconds pause) {
            pauses.push_back(pause);
            return true;
        });
        if (onWindows) {
            EXPECT_TRUE(platform::isHeldByAnotherProgram(error)) << error.message();
            EXPECT_EQ(pauses, schedule);
            EXPECT_EQ(tries, static_cast<int>(schedule.size()) + 1);
            tries = 0;
            error = platform::retryWhileHeld(counted, stopped.get_token());
            EXPECT_TRUE(platform::isHeldByAnotherProgram(error)) << error.message();
            EXPECT_EQ(tries, 1);
        } else {
            EXPECT_FALSE(error) << error.message();
            EXPECT_TRUE(pauses.empty());
            EXPECT_EQ(tries, 1);
        }
        EXPECT_TRUE(holder.release());
        for (const char* name : {"held", "new", "moved", "held.held", "held.release"}) {
            fs::remove(name);
        }
    }
}

// Only what a holding program causes is tried again, and the schedule grows to about 10 seconds
// in all.
TEST(HeldFileRetry, WhatIsTriedAgainAndForHowLong)
{
    struct Case {
        std::error_code error;
        bool held; // on Windows
    };
    const std::vector<Case> cases = {
        {std::make_error_code(std::errc::permission_denied), true},
        {std::make_error_code(std::errc::device_or_resource_busy), true},
        {std::make_error_code(std::errc::no_such_file_or_directory), false},
        {std::make_error_code(std::errc::io_error), false},
        {std::make_error_code(std::errc::is_a_directory), false},
        {{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.message());
        EXPECT_EQ(platform::isHeldByAnotherProgram(c.error), onWindows && c.held);
        int tries = 0;
        const std::error_code last = platform::retryWhileHeld(
            [&] {
                ++tries;
                return c.error;
            },
            [](milliseconds) { return true; });
        EXPECT_EQ(last, c.error);
        EXPECT_EQ(tries,
                  onWindows && c.held ? 1 + static_cast<int>(platform::heldFilePauses.size()) : 1);
    }
#ifdef _WIN32
    for (const DWORD code : {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_ACCESS_DENIED}) {
        EXPECT_TRUE(platform::isHeldByAnotherProgram(
            std::error_code(static_cast<int>(code), std::system_category())));
    }
    EXPECT_FALSE(platform::isHeldByAnotherProgram(
        std::error_code(static_cast<int>(ERROR_FILE_NOT_FOUND), std::system_category())));
#endif
    milliseconds total{0};
    for (std::size_t i = 0; i < platform::heldFilePauses.size(); ++i) {
        total += platform::heldFilePauses[i];
        if (i > 0) {
            EXPECT_GE(platform::heldFilePauses[i], platform::heldFilePauses[i - 1]);
        }
    }
    EXPECT_LE(platform::heldFilePauses.front(), milliseconds(100));
    EXPECT_GE(total, milliseconds(9000));
    EXPECT_LE(total, milliseconds(11000));
}

} // namespace
} // namespace vorn
