// The listed size bounds what a pass takes for a file: a server that declares another size is
// refused before a byte is written, one that sends more is cut as soon as it does, and nothing of
// either stays.

#include "core/common/result.h"
#include "core/updater/list/file_list.h"
#include "core/updater/pass/update_pass.h"
#include "tests/support/digest.h"
#include "tests/support/game_folder_test.h"
#include "tests/support/http_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;
using Reply = HttpServer::Reply;

using ListedSizeTest = test::GameFolderTest;

// The size is a hint that older lists lack: anything but a whole number of bytes leaves the entry
// without one, and the list is read all the same.
TEST(ListedSizeReadingTest, OnlyAWholeNumberOfBytesIsASize)
{
    struct Case {
        const char* value;
        std::optional<std::uint64_t> size;
    };
    const std::vector<Case> cases = {
        {"4096", 4096},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"\"4096\"", std::nullopt},
        {"null", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto list = parseFileList(
            std::string(R"({"files": [{"path": "a", "url": "u", "sha256": "", "Size": )") +
            c.value + "}]}");
        ASSERT_TRUE(list.ok()) << list.error().text;
        ASSERT_EQ(list->Files.size(), 1u);
        EXPECT_EQ(list->Files[0].Size, c.size);
    }
    const auto none = parseFileList(R"({"files": [{"path": "a", "url": "u", "sha256": ""}]})");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->Files[0].Size.has_value());
}

TEST_F(ListedSizeTest, BodyThatDisagreesWithTheListedSizeIsRefused)
{
    const std::string content(4096, 'c');
    const std::string mebibyte(std::size_t{1} << 20, 'x');
    Reply longWithoutLength = Reply::text(mebibyte);
    longWithoutLength.untilClose = true;
    Reply claimsHuge = Reply::text(content);
    claimsHuge.headers.emplace_back("Content-Length", "107374182400");
    claimsHuge.cutAfter = content.size();
    struct Case {
        std::string name;
        std::optional<std::uint64_t> listedSize;
        Reply reply;
        ErrorKind kind;
        std::string text; // empty: the pass succeeds
    };
    const std::vector<Case> cases = {
        {"served as listed", content.size(), Reply::text(content), ErrorKind::Other, ""},
        {"declares more", content.size(), Reply::text(mebibyte), ErrorKind::DigestMismatch,
         "indirme hatası (a): dosya boyutu listedekiyle uyuşmuyor (sunucu 1048576 byte, liste "
         "4096 byte)"},
        {"declares less", content.size(), Reply::text(content.substr(0, 100)),
         ErrorKind::DigestMismatch,
         "indirme hatası (a): dosya boyutu listedekiyle uyuşmuyor (sunucu 100 byte, liste 4096 "
         "byte)"},
        {"sends more without a length", content.size(), longWithoutLength, ErrorKind::TooLarge,
         "indirme hatası (a): dosya listedeki boyutu aşıyor (4096 byte)"},
        {"no size listed, 100 GiB declared", std::nullopt, claimsHuge, ErrorKind::TooLarge,
         "indirme hatası (a): yanıt 64 GiB sınırını aşıyor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove("a.pak", ignored);
        server.route("/a", c.reply);
        nlohmann::json entry = listEntry("a", "a.pak", "/a", content);
        if (c.listedSize) {
            entry["size"] = *c.listedSize;
        }
        serveList({{"files", {entry}}});
        net::HttpClient client;

        const Status outcome = runPass(client, {});

        if (c.text.empty()) {
            ASSERT_TRUE(outcome.ok()) << outcome.error().text;
            EXPECT_EQ(test::readFile("a.pak"), content);
            continue;
        }
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().kind, c.kind);
        EXPECT_EQ(outcome.error().text, c.text);
        // Nothing kept to resume from: only the lock file is in the folder.
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(".")) {
            names.push_back(item.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{passLockFileName});
    }
}

} // namespace
} // namespace vorn
