#include "core/common/text.h"
#include "core/updater/list/file_list.h"
#include "core/updater/list/list_signature.h"
#include "tests/core/publish/publish_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::runPublish;
using test::writeFile;

TEST(Base64Test, RoundTripsAndRefusesWhatIsNotBase64)
{
    const std::vector<std::pair<std::string, std::string>> encoded = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\0\xff\xfe", 3), "AP/+"},
        {"ş", "xZ8="},
    };
    for (const auto& [bytes, text] : encoded) {
        SCOPED_TRACE(text);
        EXPECT_EQ(encodeBase64(bytes), text);
        EXPECT_EQ(decodeBase64(text), bytes);
        EXPECT_EQ(decodeBase64(" " + text + "\r\n"), bytes);
    }
    for (const std::string bad : {"Zg", "Zg=", "Z===", "Zm9v!", "Zm=v", "Zh==", "Zm9=", "Zm 9v"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(decodeBase64(bad).has_value());
    }
}

// base64 (lines of 76) and openssl base64 (lines of 64) break their output into lines.
TEST(Base64Test, ReadsTextBrokenIntoLines)
{
    const std::string bytes = "foobar, foobaz";
    struct Case {
        std::string text;
        bool read;
    };
    const std::vector<Case> cases = {
        {"Zm9vYmFy\nLCBmb29i\nYXo=", true},         {"Zm9vYmFy\nLCBmb29i\nYXo=\n", true},
        {"Zm9vYmFy\r\nLCBmb29i\r\nYXo=\r\n", true}, {"Zm9vYmFy\nLCBmb29i\r\nYXo=", true},
        {"Zm9vYmFyLCBm\nb29iYXo=", true},           {"Zm9vYmFy\n\nLCBmb29iYXo=", false},
        {"Zm9vYmFy\r\n\r\nLCBmb29iYXo=", false},    {"Zm9vYmFy\rLCBmb29iYXo=", false},
        {"Zm9vYmFy\n\rLCBmb29iYXo=", false},        {"Zm9vYmFy \nLCBmb29iYXo=", false},
        {"Zm9vYmFy\n LCBmb29iYXo=", false},         {"Zm9vYmFy\tLCBmb29iYXo=", false},
        {"Zm9vYg==\nLCBmb29iYXo=", false},          {"Zm9vYmFy\nLCBmb29iYX\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto decoded = decodeBase64(c.text);
        EXPECT_EQ(decoded.has_value(), c.read);
        if (c.read && decoded) {
            EXPECT_EQ(*decoded, bytes);
        }
    }
}

TEST(ListSignatureTest, VerifiesOnlyTheSignedBytesWithTheSigningKey)
{
    auto keys = generateSigningKeys();
    ASSERT_TRUE(keys.ok()) << keys.error().text;
    auto other = generateSigningKeys();
    ASSERT_TRUE(other.ok()) << other.error().text;
    EXPECT_EQ(decodeBase64(keys->publicKeyBase64)->size(), 32u);
    EXPECT_EQ(publicKeyOf(keys->privateKeyPem).value(), keys->publicKeyBase64);

    const std::string list = R"({"files":[{"path":"a.pak","sha256":"00"}]})"
                             "\n";
    auto signature = signList(list, keys->privateKeyPem);
    ASSERT_TRUE(signature.ok()) << signature.error().text;
    auto otherSignature = signList(list, other->privateKeyPem);
    ASSERT_TRUE(otherSignature.ok());
    std::string tampered = list;
    tampered[tampered.find("00")] = '1';

    struct Case {
        std::string name;
        std::string list;
        std::string signature;
        std::string key;
        std::string error; // empty: accepted
    };
    const std::vector<Case> cases = {
        {"good", list, *signature, keys->publicKeyBase64, ""},
        {"good, line end after the signature", list, *signature + "\n", keys->publicKeyBase64, ""},
        {"tampered list", tampered, *signature, keys->publicKeyBase64, "filelist imzası geçersiz"},
        {"list without its line end", list.substr(0, list.size() - 1), *signature,
         keys->publicKeyBase64, "filelist imzası geçersiz"},
        {"missing signature", list, "", keys->publicKeyBase64, "filelist imzası geçersiz"},
        {"not base64", list, "<html>404</html>", keys->publicKeyBase64, "filelist imzası geçersiz"},
        {"signed by another key", list, *otherSignature, keys->publicKeyBase64,
         "filelist imzası geçersiz"},
        {"checked with another key", list, *signature, other->publicKeyBase64,
         "filelist imzası geçersiz"},
        {"no key", list, *signature, "", "filelist açık anahtarı okunamadı"},
        {"short key", list, *signature, "AAAA", "filelist açık anahtarı okunamadı"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto status = verifyListSignature(c.list, c.signature, c.key);
        if (c.error.empty()) {
            EXPECT_TRUE(status.ok()) << status.error().text;
        } else {
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error().text, c.error);
        }
    }
}

TEST(ListSignatureTest, SigningNeedsAnEd25519PrivateKey)
{
    for (const std::string key :
         {"", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"}) {
        EXPECT_FALSE(signList("list", key).ok());
    }
}

using SigningProgramTest = test::TempDirTest;

// The commands of the block that follows `heading` in README.md, comments left out.
std::vector<std::string> readmeCommands(std::string_view heading)
{
    const std::string readme = readFile(VORN_SOURCE_DIR "/README.md");
    const std::size_t at = readme.find(heading);
    const std::size_t start = readme.find("```sh\n", at);
    const std::size_t end = readme.find("```", start + 6);
    if (at == std::string::npos || start == std::string::npos || end == std::string::npos) {
        return {};
    }
    std::vector<std::string> commands;
    std::string_view block(readme.data() + start + 6, end - start - 6);
    while (!block.empty()) {
        const std::size_t lineEnd = std::min(block.find('\n'), block.size());
        const std::string_view line = block.substr(0, lineEnd);
        if (!line.empty() && line[0] != '#') {
            commands.emplace_back(line);
        }
        block.remove_prefix(std::min(lineEnd + 1, block.size()));
    }
    return commands;
}

// The operator's section of README.md signs with stock tools: its commands, run here, give a key,
// a public key and signatures that the launcher and vorn-publish read.
TEST_F(SigningProgramTest, StockOpensslKeysAndSignaturesAreRead)
{
    if (std::system("openssl version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "openssl is not installed";
    }
    const std::string list = "{\"files\":[]}\n";
    writeFile("filelist.json", list);
    const std::vector<std::string> commands = readmeCommands("**Signing with stock `openssl`**");
    ASSERT_EQ(commands.size(), 3u);
    for (const std::string& command : commands) {
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    const std::string wrapped64 =
        "openssl pkeyutl -sign -rawin -inkey vorn.key -in filelist.json | openssl base64 > "
        "openssl.sig";
    ASSERT_EQ(std::system(wrapped64.c_str()), 0);
    struct stat keyStatus {};
    ASSERT_EQ(stat("vorn.key", &keyStatus), 0);
    EXPECT_EQ(keyStatus.st_mode & 0777, 0600u);
    const std::string publicKey = readFile("vorn.pub");
    const std::string signature = readFile("filelist.json.sig");
    const std::string opensslSignature = readFile("openssl.sig");
    // 88 characters: lines of 76 and of 64 make two lines each.
    EXPECT_EQ(std::count(signature.begin(), signature.end(), '\n'), 2) << signature;
    EXPECT_EQ(std::count(opensslSignature.begin(), opensslSignature.end(), '\n'), 2);
    std::string crlf;
    for (const char c : signature) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    for (const std::string& text : {signature, opensslSignature, crlf}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(verifyListSignature(list, text, publicKey).ok());
        EXPECT_FALSE(verifyListSignature(list + " ", text, publicKey).ok());
    }

    // The key openssl made is one that sign reads, with the same public key.
    const auto signedList = runPublish({"sign", "filelist.json", "--key", "vorn.key"});
    ASSERT_EQ(signedList.exitCode, 0) << signedList.err;
    EXPECT_NE(signedList.out.find("(public key " + std::string(trimSpace(publicKey)) + ")"),
              std::string::npos)
        << signedList.out << publicKey;
    EXPECT_TRUE(
        verifyListSignature(readFile("filelist.json"), readFile("filelist.json.sig"), publicKey)
            .ok());
}

TEST_F(SigningProgramTest, KeygenSignAndVerify)
{
    const auto made = runPublish({"keygen", "release"});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    struct stat keyStatus {};
    ASSERT_EQ(stat("release.key", &keyStatus), 0);
    EXPECT_EQ(keyStatus.st_mode & 0777, 0600u);
    const std::string privateKey = readFile("release.key");
    EXPECT_TRUE(privateKey.starts_with("-----BEGIN PRIVATE KEY-----\n"));
    const std::string publicKey = readFile("release.pub");
    ASSERT_TRUE(publicKey.ends_with("\n"));
    EXPECT_EQ(decodeBase64(publicKey)->size(), 32u);
    EXPECT_EQ(made.out.find("PRIVATE"), std::string::npos);
    EXPECT_EQ(made.out.find(privateKey.substr(28, 20)), std::string::npos);

    writeFile("filelist.json", "{\"files\":[]}\n");
    const auto signedList =
        runPublish({"sign", "filelist.json", "--key", "release.key", "--release", "7"});
    ASSERT_EQ(signedList.exitCode, 0) << signedList.err;
    // The release number is part of the signed bytes.
    const std::string list = readFile("filelist.json");
    EXPECT_EQ(list, "{\n  \"files\": [],\n  \"release\": 7\n}\n");
    const std::string signature = readFile("filelist.json.sig");
    EXPECT_TRUE(signature.ends_with("\n"));
    EXPECT_TRUE(verifyListSignature(list, signature, publicKey).ok());
    EXPECT_FALSE(verifyListSignature(list + " ", signature, publicKey).ok());

    // A second pair under the same name would overwrite the first: refused, both kept.
    const auto again = runPublish({"keygen", "release"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(readFile("release.key"), privateKey);
    EXPECT_EQ(readFile("release.pub"), publicKey);
}

TEST_F(SigningProgramTest, KeygenRefusesAnExistingKeyFileAndSignRefusesOtherKeys)
{
    writeFile("old.key", "keep me");
    const auto made = runPublish({"keygen", "old"});
    EXPECT_EQ(made.exitCode, 1);
    EXPECT_EQ(readFile("old.key"), "keep me");
    EXPECT_FALSE(fs::exists("old.pub"));

    writeFile("filelist.json", "{}");
    for (const std::string key : {"old.key", "missing.key"}) {
        SCOPED_TRACE(key);
        const auto run = runPublish({"sign", "filelist.json", "--key", key});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_FALSE(fs::exists("filelist.json.sig"));
    }
}

// The release number that sign puts in the list: given, or the time of signing; replaced when the
// list has one; a list that is not a JSON object, or a number that is not one, changes nothing.
TEST_F(SigningProgramTest, SignPutsAReleaseNumberInTheList)
{
    ASSERT_EQ(runPublish({"keygen", "k"}).exitCode, 0);
    const std::string entry = R"({"name": "a", "path": "a", "url": "https://e/a", "sha256": "ab"})";
    writeFile("filelist.json", "{\"Release\": 3, \"files\": [" + entry + "]}");
    ASSERT_EQ(runPublish({"sign", "filelist.json", "--key", "k.key", "--release", "12"}).exitCode,
              0);
    auto parsed = parseFileList(readFile("filelist.json"));
    ASSERT_TRUE(parsed.ok()) << parsed.error().text;
    EXPECT_EQ(parsed->Release, 12);
    ASSERT_EQ(parsed->Files.size(), 1u);
    EXPECT_EQ(parsed->Files[0].URL, "https://e/a");
    EXPECT_EQ(readFile("filelist.json").find("Release"), std::string::npos);

    ASSERT_EQ(runPublish({"sign", "filelist.json", "--key", "k.key"}).exitCode, 0);
    parsed = parseFileList(readFile("filelist.json"));
    ASSERT_TRUE(parsed.ok());
    EXPECT_GT(parsed->Release, 1700000000); // seconds since 1970 at the time of signing

    const std::string before = readFile("filelist.json");
    const std::string signature = readFile("filelist.json.sig");
    for (const char* number : {"-1", "x", "1.5", ""}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(
            runPublish({"sign", "filelist.json", "--key", "k.key", "--release", number}).exitCode,
            2);
    }
    writeFile("other.json", "[1, 2]");
    EXPECT_EQ(runPublish({"sign", "other.json", "--key", "k.key"}).exitCode, 1);
    EXPECT_EQ(readFile("other.json"), "[1, 2]");
    EXPECT_FALSE(fs::exists("other.json.sig"));
    EXPECT_EQ(readFile("filelist.json"), before);
    EXPECT_EQ(readFile("filelist.json.sig"), signature);
}

// With --expires, sign puts the time of signing and of expiry in the list; signed again without
// it, the list has neither.
TEST_F(SigningProgramTest, SignPutsAnExpiryInTheListWhenAsked)
{
    ASSERT_EQ(runPublish({"keygen", "k"}).exitCode, 0);
    writeFile("filelist.json", "{\"files\": [], \"EXPIRES\": 1}");
    const auto signedList =
        runPublish({"sign", "filelist.json", "--key", "k.key", "--expires", "30"});
    ASSERT_EQ(signedList.exitCode, 0) << signedList.err;
    auto parsed = parseFileList(readFile("filelist.json"));
    ASSERT_TRUE(parsed.ok()) << parsed.error().text;
    EXPECT_GT(parsed->Signed, 1700000000);
    EXPECT_EQ(parsed->Expires, parsed->Signed + std::int64_t{30} * 86400);
    EXPECT_EQ(readFile("filelist.json").find("EXPIRES"), std::string::npos);
    EXPECT_NE(signedList.out.find(", expires " + utcTimeText(parsed->Expires) + ")"),
              std::string::npos)
        << signedList.out;

    for (const char* days : {"0", "-3", "3651", "x", ""}) {
        SCOPED_TRACE(days);
        EXPECT_EQ(
            runPublish({"sign", "filelist.json", "--key", "k.key", "--expires", days}).exitCode, 2);
    }
    ASSERT_EQ(runPublish({"sign", "filelist.json", "--key", "k.key"}).exitCode, 0);
    parsed = parseFileList(readFile("filelist.json"));
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->Signed, 0);
    EXPECT_EQ(parsed->Expires, 0);
}

} // namespace
} // namespace vorn
