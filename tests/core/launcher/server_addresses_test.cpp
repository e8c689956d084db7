#include "core/launcher/config.h"
#include "core/launcher/server_addresses.h"
#include "tests/support/launcher_test.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

using test::writeFile;

class ServerAddressTest : public test::LauncherTest {};

// An empty `error` marks a case that must succeed; only then are host and port compared.
struct LoginCase {
    const char* name;
    std::string content;
    std::string host;
    std::int64_t port = 0;
    std::string error;
};

TEST_F(ServerAddressTest, ReadsTheLoginServer)
{
    // One message serves for a missing section, a missing or empty key and a port that is not a
    // whole number.
    const std::string notFound = "IP_0 veya Port_0 bulunamadı";
    // The port goes through the integer rules with base prefixes, so 0x1F90 is 8080 and 017 is 15.
    // Its range is not checked here: 0 and -1 come back as they are. Section and key names must
    // match in letter case. A file that can't be parsed gives the parser's own message behind a
    // prefix.
    const std::vector<LoginCase> cases = {
        {"decimal", "[LOGIN_SERVER]\nIP_0 = 10.0.0.1\nPort_0 = 3000\n", "10.0.0.1", 3000, ""},
        {"hexadecimal", "[LOGIN_SERVER]\nIP_0 = h\nPort_0 = 0x1F90\n", "h", 8080, ""},
        {"octal", "[LOGIN_SERVER]\nIP_0 = h\nPort_0 = 017\n", "h", 15, ""},
        {"zero kept", "[LOGIN_SERVER]\nIP_0 = h\nPort_0 = 0\n", "h", 0, ""},
        {"negative kept", "[LOGIN_SERVER]\nIP_0 = h\nPort_0 = -1\n", "h", -1, ""},
        {"quoted host", "[LOGIN_SERVER]\nIP_0 = \"game.example\" ; main\nPort_0 = 1\n",
         "game.example", 1, ""},
        {"port by reference", "port = 7000\n[LOGIN_SERVER]\nIP_0 = h\nPort_0 = %(port)s\n", "h",
         7000, ""},
        {"port with trailing text", "[LOGIN_SERVER]\nIP_0 = h\nPort_0 = 8080abc\n", "", 0,
         notFound},
        {"section in lower case", "[login_server]\nIP_0 = h\nPort_0 = 8080\n", "", 0, notFound},
        {"key in other case", "[LOGIN_SERVER]\nip_0 = h\nPort_0 = 8080\n", "", 0, notFound},
        {"empty host", "[LOGIN_SERVER]\nIP_0 =\nPort_0 = 8080\n", "", 0, notFound},
        {"empty port", "[LOGIN_SERVER]\nIP_0 = h\nPort_0 =\n", "", 0, notFound},
        {"missing port", "[LOGIN_SERVER]\nIP_0 = h\n", "", 0, notFound},
        {"keys above sections", "IP_0 = h\nPort_0 = 8080\n", "", 0, notFound},
        {"malformed", "[LOGIN_SERVER\nIP_0 = h\n", "", 0,
         "launcher.ini okunamadı: unclosed section: [LOGIN_SERVER"},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file, which works because every call reads it again.
        writeFile("launcher.ini", c.content);
        const auto server = readServerConfig("launcher.ini");
        if (c.error.empty()) {
            ASSERT_TRUE(server.ok()) << server.error().text;
            EXPECT_EQ(server->host, c.host);
            EXPECT_EQ(server->port, c.port);
        } else {
            ASSERT_FALSE(server.ok());
            EXPECT_EQ(server.error().text, c.error);
        }
    }
}

TEST_F(ServerAddressTest, ReadsTheLoginServerFromTheGivenPath)
{
    // The file lies in a subfolder under another name, so it is found only if the path argument is
    // used. The binary port 0b101 is 5.
    writeFile("conf/game.ini", "[LOGIN_SERVER]\nIP_0 = h\nPort_0 = 0b101\n");
    const auto server = readServerConfig("conf/game.ini");
    ASSERT_TRUE(server.ok()) << server.error().text;
    EXPECT_EQ(server->port, 5);

    // The default name gets no fallback: with no launcher.ini in the test folder, the call fails
    // even though the other file was just read.
    const auto missing = readServerConfig("launcher.ini");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text,
              "launcher.ini okunamadı: open launcher.ini: No such file or directory");
}

// Only the file list has an expected error, as the base lookup can express failure only by an
// empty string.
struct FileAddressCase {
    const char* name;
    std::string content;
    std::string base;
    std::string fileList;
    std::string fileListError;
};

TEST_F(ServerAddressTest, ResolvesAddressesFromTheSettingsFile)
{
    const std::string noBaseURL = "launcher.ini içinde [Server] BaseURL bulunamadı";
    const std::vector<FileAddressCase> cases = {
        {"plain", "[Server]\nBaseURL = http://h/x\n", "http://h/x", "http://h/x/filelist.json", ""},
        {"trailing slash", "[Server]\nBaseURL = http://h/x/\n", "http://h/x",
         "http://h/x//filelist.json", ""},
        {"trailing slashes", "[Server]\nBaseURL = http://h/x///\n", "http://h/x",
         "http://h/x////filelist.json", ""},
        {"only a slash", "[Server]\nBaseURL = /\n", "", "//filelist.json", ""},
        {"cut at #", "[Server]\nBaseURL = http://h/x#y\n", "http://h/x", "http://h/x/filelist.json",
         ""},
        {"cut at ;", "[Server]\nBaseURL = http://h/x;y\n", "http://h/x", "http://h/x/filelist.json",
         ""},
        {"double quotes", "[Server]\nBaseURL = \"http://h/x/\"\n", "http://h/x",
         "http://h/x//filelist.json", ""},
        {"reference", "host = h\n[Server]\nBaseURL = https://%(host)s/\n", "https://h",
         "https://h//filelist.json", ""},
        {"BOM", "\xEF\xBB\xBF[Server]\nBaseURL = http://h\n", "http://h", "http://h/filelist.json",
         ""},
        {"section in lower case", "[server]\nBaseURL = http://h\n", "", "", noBaseURL},
        {"key missing", "[Server]\nbaseurl = http://h\n", "", "", noBaseURL},
        {"key above sections", "BaseURL = http://h\n[Server]\n", "", "", noBaseURL},
        {"empty file", "", "", "", noBaseURL},
        {"malformed", "[Server\nBaseURL = http://h\n", "", "",
         "launcher.ini okunamadı: unclosed section: [Server"},
    };
    for (const FileAddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("launcher.ini", c.content);
        // In the failing cases this must be an empty string, with the reason available only from
        // the file list lookup below.
        EXPECT_EQ(getServerBaseURL(), c.base);
        const auto fileList = getServerFileListURL();
        if (c.fileListError.empty()) {
            ASSERT_TRUE(fileList.ok()) << fileList.error().text;
            EXPECT_EQ(*fileList, c.fileList);
        } else {
            ASSERT_FALSE(fileList.ok());
            EXPECT_EQ(fileList.error().text, c.fileListError);
        }
    }
}

// An empty baseURL or fileListURL means that this address is not configured.
struct ConfiguredAddressCase {
    const char* name;
    std::string baseURL;
    std::string fileListURL;
    std::string base;
    std::string fileList;
};

TEST_F(ServerAddressTest, ConfiguredAddressesWinWithoutReadingTheFile)
{
    // Configured values are used as they stand, so a trailing slash stays in the base, unlike one
    // read from the file. If only the file list address is set, the base lookup returns that same
    // address. If both are set, each lookup returns its own.
    const std::vector<ConfiguredAddressCase> cases = {
        {"base", "http://c/x", "", "http://c/x", "http://c/x/filelist.json"},
        {"base with trailing slash", "http://c/x/", "", "http://c/x/", "http://c/x//filelist.json"},
        {"file list only", "", "http://c/list.json", "http://c/list.json", "http://c/list.json"},
        {"both", "http://c/x/", "http://c/list.json", "http://c/x/", "http://c/list.json"},
    };
    // Reading this file would fail both operations, so a result shows it was left alone.
    writeFile("launcher.ini", "[Server\nBaseURL = http://file/\n");
    for (const ConfiguredAddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both fields are set in every case, even to empty, so no address from the previous case
        // can carry over.
        configure([&](LauncherConfig& config) {
            config.Server.BaseURL = c.baseURL;
            config.Server.FilelistURL = c.fileListURL;
        });
        EXPECT_EQ(getServerBaseURL(), c.base);
        const auto fileList = getServerFileListURL();
        ASSERT_TRUE(fileList.ok()) << fileList.error().text;
        EXPECT_EQ(*fileList, c.fileList);
    }
}

// The second and third bases come from where the first did, without their trailing slashes, and
// only with a first one.
TEST_F(ServerAddressTest, FurtherBasesComeFromWhereTheFirstCame)
{
    struct Case {
        const char* name;
        std::string baseURL, baseURL1, baseURL2, fileListURL; // of the configuration
        std::string ini;
        std::vector<std::string> bases;
        std::vector<std::string> fileLists;
    };
    const std::string ini =
        "[Server]\nBaseURL = http://f/a/\nBaseURL_1 = http://f/b//\nBaseURL_2 = \"http://f/c\"\n";
    const std::vector<Case> cases = {
        {"settings file",
         "",
         "",
         "",
         "",
         ini,
         {"http://f/a", "http://f/b", "http://f/c"},
         {"http://f/a//filelist.json", "http://f/b/filelist.json", "http://f/c/filelist.json"}},
        {"settings file, the third alone",
         "",
         "",
         "",
         "",
         "[Server]\nBaseURL = http://f/a\nBaseURL_2 = http://f/c\n",
         {"http://f/a", "http://f/c"},
         {"http://f/a/filelist.json", "http://f/c/filelist.json"}},
        {"settings file without a first",
         "",
         "",
         "",
         "",
         "[Server]\nBaseURL_1 = http://f/b\n",
         {},
         {}},
        {"configuration wins and its own further bases count",
         "http://c/a",
         "http://c/b/",
         "",
         "",
         ini,
         {"http://c/a", "http://c/b"},
         {"http://c/a/filelist.json", "http://c/b/filelist.json"}},
        {"configured file list",
         "",
         "http://c/b",
         "http://c/c",
         "http://c/list.json",
         ini,
         {"http://c/list.json", "http://c/b", "http://c/c"},
         {"http://c/list.json", "http://c/b/filelist.json", "http://c/c/filelist.json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("launcher.ini", c.ini);
        configure([&](LauncherConfig& config) {
            config.Server.BaseURL = c.baseURL;
            config.Server.BaseURL1 = c.baseURL1;
            config.Server.BaseURL2 = c.baseURL2;
            config.Server.FilelistURL = c.fileListURL;
        });
        EXPECT_EQ(getServerBaseURLs(), c.bases);
        const auto fileLists = getServerFileListURLs();
        if (c.fileLists.empty()) {
            ASSERT_FALSE(fileLists.ok());
            EXPECT_EQ(fileLists.error().text, "launcher.ini içinde [Server] BaseURL bulunamadı");
        } else {
            ASSERT_TRUE(fileLists.ok()) << fileLists.error().text;
            EXPECT_EQ(*fileLists, c.fileLists);
        }
    }
}

TEST_F(ServerAddressTest, NoAddressAnywhere)
{
    // A missing file is no error for the base lookup, which just returns an empty string.
    EXPECT_EQ(getServerBaseURL(), "");
    // The file list lookup does report the missing file, with the reason for the failed open
    // behind the prefix.
    const auto fileList = getServerFileListURL();
    ASSERT_FALSE(fileList.ok());
    EXPECT_EQ(fileList.error().text,
              "launcher.ini okunamadı: open launcher.ini: No such file or directory");
}

TEST_F(ServerAddressTest, RereadsTheFileAtEachCall)
{
    // No value is kept between calls: an edited address takes effect at the next call, and once
    // the file is removed the old address is gone too.
    writeFile("launcher.ini", "[Server]\nBaseURL = http://old\n");
    EXPECT_EQ(getServerBaseURL(), "http://old");
    writeFile("launcher.ini", "[Server]\nBaseURL = http://new\n");
    EXPECT_EQ(getServerBaseURL(), "http://new");
    std::filesystem::remove("launcher.ini");
    EXPECT_EQ(getServerBaseURL(), "");
}

} // namespace
} // namespace vorn
