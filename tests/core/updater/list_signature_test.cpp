#include "core/updater/list_signature.h"
#include "tests/core/publish/publish_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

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

    const std::string list = "{\"files\":[]}\n";
    writeFile("filelist.json", list);
    const auto signedList = runPublish({"sign", "filelist.json", "--key", "release.key"});
    ASSERT_EQ(signedList.exitCode, 0) << signedList.err;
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

} // namespace
} // namespace vorn
