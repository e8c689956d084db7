// The order in which a pass puts its files on disk and renames them, seen from the calls a real
// pass in a process of its own makes (traced by a library loaded with LD_PRELOAD).
#include "tests/support/child_process.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Reply = test::HttpServer::Reply;

struct Call {
    std::string kind; // "fsync", "syncfs" or "rename"
    fs::path path;    // what was flushed, or what was renamed
    fs::path to;      // where it was renamed to
};

std::vector<Call> callsIn(const fs::path& trace)
{
    std::vector<Call> calls;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        const std::size_t blank = line.find(' ');
        const std::size_t tab = line.find('\t');
        Call call{line.substr(0, blank), line.substr(blank + 1, tab - blank - 1), {}};
        if (tab != std::string::npos) {
            call.to = line.substr(tab + 1);
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

// The rename that put a staging file at `target`, by its position in `calls`.
std::optional<std::size_t> renameInto(const std::vector<Call>& calls, const fs::path& target)
{
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].kind == "rename" && calls[i].to == target &&
            calls[i].path.extension() == ".part") {
            return i;
        }
    }
    return std::nullopt;
}

bool flushedBetween(const std::vector<Call>& calls, std::size_t from, std::size_t to,
                    const fs::path& file)
{
    for (std::size_t i = from; i < to; ++i) {
        if (calls[i].kind == "syncfs" || (calls[i].kind == "fsync" && calls[i].path == file)) {
            return true;
        }
    }
    return false;
}

class FlushOrderTest : public test::GameFolderTest {};

// A torn game file is found and fetched again by the next pass, so game files are renamed into
// place first and flushed together at the end; a torn launcher could not start to repair itself,
// so its own program is on disk before it replaces the old one.
TEST_F(FlushOrderTest, TheLaunchersProgramIsOnDiskBeforeItsRenameAndGameFilesAfterTheirs)
{
    const fs::path game = fs::canonical(fs::current_path());
    // The pass runs from a copy in the game folder: that copy is the launcher's own program.
    fs::copy_file(VORN_PASS_RUNNER, game / "pass_runner");
    fs::create_directories(game / "data");
    server.route("/map", Reply::text("new map"));
    server.route("/program", Reply::text("new launcher"));
    serveList({{"files",
                {listEntry("map", "data/map.pak", "/map", "new map"),
                 listEntry("program", "pass_runner", "/program", "new launcher")}}});
    const fs::path trace = game.parent_path() / "sync-trace";
    std::string sanitizerOptions = "verify_asan_link_order=0";
    if (const char* given = std::getenv("ASAN_OPTIONS")) {
        sanitizerOptions = std::string(given) + ":" + sanitizerOptions;
    }

    test::ChildProcess pass({(game / "pass_runner").string(), server.url("/filelist.json")},
                            {"LD_PRELOAD=" + std::string(VORN_SYNC_TRACE_LIBRARY),
                             "VORN_SYNC_TRACE=" + trace.string(),
                             "ASAN_OPTIONS=" + sanitizerOptions});
    ASSERT_EQ(pass.waitForExit(60s), 0) << pass.output();

    const std::vector<Call> calls = callsIn(trace);
    const auto program = renameInto(calls, game / "pass_runner");
    const auto map = renameInto(calls, game / "data" / "map.pak");
    ASSERT_TRUE(program && map) << "no rename of the staging files in the trace";
    EXPECT_TRUE(flushedBetween(calls, 0, *program, calls[*program].path));
    EXPECT_FALSE(flushedBetween(calls, 0, *map, calls[*map].path));
    EXPECT_TRUE(flushedBetween(calls, *map + 1, calls.size(), game / "data" / "map.pak"));
}

} // namespace
} // namespace vorn
