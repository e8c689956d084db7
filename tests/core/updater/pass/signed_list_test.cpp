/*
 * Runs whole update passes against local HTTP servers to check when a signed file list is
 * accepted, and tests the expiry functions directly with fixed times. The fixture makes two key
 * pairs and a one-file list; each pass test then serves a list with its signature, sets the public
 * key in the config, runs a pass and reads back the result. The contents of a.txt show which list
 * was applied, and .vorn-release shows which release number the folder holds. That number outlives
 * a pass, so the order of passes within a test matters.
 */
#include "core/common/text.h"
#include "core/launcher/config.h"
#include "core/updater/list/list_expiry.h"
#include "core/updater/list/list_signature.h"
#include "core/updater/pass/update_pass.h"
#include "tests/support/digest.h"
#include "tests/support/http_server.h"
#include "tests/support/launcher_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;

// A pass against a server whose list is signed by the operator's key.
class SignedListTest : public test::LauncherTest {
protected:
    // An ASSERT that fails here returns from SetUp, and GoogleTest then does not run the test
    // body, so no test works with empty keys. The list URL is set here for all tests; the one
    // about several bases clears it again.
    void SetUp() override
    {
        LauncherTest::SetUp();
        auto generated = generateSigningKeys();
        ASSERT_TRUE(generated.ok()) << generated.error().text;
        keys = *generated;
        auto other = generateSigningKeys();
        ASSERT_TRUE(other.ok());
        otherKeys = *other;
        server.route("/files/a.txt", HttpServer::Reply::text("new"));
        // The digest is that of the body routed just above, so a pass that accepts this list can
        // install the file. The list has neither a release number nor an expiry.
        list = R"({"files": [{"name": "a", "path": "a.txt", "url": ")" +
               server.url("/files/a.txt") + R"(", "sha256": ")" + test::digestOf("new") + R"("}]})";
        configure([&](LauncherConfig& config) {
            config.Server.FilelistURL = server.url("/filelist.json");
        });
    }

    // Signs the exact bytes given, so callers must serve the same string unchanged. It uses EXPECT
    // because ASSERT cannot be used in a function that returns a value; if signing fails, the test
    // is marked failed and the signature is empty.
    std::string signatureBy(const SigningKeys& signer, const std::string& bytes)
    {
        auto signature = signList(bytes, signer.privateKeyPem);
        EXPECT_TRUE(signature.ok());
        return signature.ok() ? *signature + "\n" : "";
    }

    HttpServer server;
    SigningKeys keys;
    // A valid pair whose public key is never configured, so its signatures are well formed but
    // come from the wrong signer.
    SigningKeys otherKeys;
    std::string list;
};

TEST_F(SignedListTest, ListIsUsedOnlyWithTheOperatorsSignature)
{
    struct Case {
        const char* name;
        std::string publicKey;
        std::string servedList;
        std::optional<std::string> signature; // nothing: "filelist.json.sig" answers 404
        std::string error;                    // empty: the pass succeeds
    };
    // A trailing space leaves the JSON's meaning as it was, so a refusal shows that the signature
    // covers the bytes and not the parsed content.
    const std::string tampered = list + " ";
    const Case cases[] = {
        {"no key configured, no signature", "", list, std::nullopt, ""},
        {"signed list", keys.publicKeyBase64, list, signatureBy(keys, list), ""},
        {"missing signature", keys.publicKeyBase64, list, std::nullopt,
         "filelist imzası bulunamadı"},
        {"tampered list", keys.publicKeyBase64, tampered, signatureBy(keys, list),
         "filelist imzası geçersiz"},
        {"signed by another key", keys.publicKeyBase64, list, signatureBy(otherKeys, list),
         "filelist imzası geçersiz"},
        {"not a signature", keys.publicKeyBase64, list, std::string("<html>hata</html>"),
         "filelist imzası geçersiz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An accepted case leaves "new" behind. Going back to "old" gives each case something to
        // update, and lets a refused one show that the file was left alone.
        fs::remove("a.txt");
        test::writeFile("a.txt", "old");
        configure([&](LauncherConfig& config) { config.Server.FilelistPublicKey = c.publicKey; });
        server.route("/filelist.json", HttpServer::Reply::text(c.servedList));
        // The route is set in both branches, since a signature served for the previous case would
        // otherwise still be there.
        server.route("/filelist.json.sig", c.signature
                                               ? HttpServer::Reply::text(*c.signature)
                                               : HttpServer::Reply::withStatus(404, "Not Found"));
        const Status status = updateFiles({}, {});
        if (c.error.empty()) {
            ASSERT_TRUE(status.ok()) << status.error().text;
            EXPECT_EQ(test::readFile("a.txt"), "new");
        } else {
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error().text, c.error);
            // Refused before any file is touched.
            EXPECT_EQ(test::readFile("a.txt"), "old");
        }
    }
}

// An old list with its valid signature cannot send the game folder back to an older release;
// unsigned lists carry no such promise and are used as before.
TEST_F(SignedListTest, OlderSignedReleaseIsRefused)
{
    // Release 2 points the same a.txt at another body, so the file's content tells which release
    // was installed last.
    server.route("/files/b.txt", HttpServer::Reply::text("second"));
    const std::string first = R"({"files": [{"name": "a", "path": "a.txt", "url": ")" +
                              server.url("/files/a.txt") + R"(", "sha256": ")" +
                              test::digestOf("new") + R"("}], "release": 1})";
    const std::string second = R"({"files": [{"name": "a", "path": "a.txt", "url": ")" +
                               server.url("/files/b.txt") + R"(", "sha256": ")" +
                               test::digestOf("second") + R"("}], "release": 2})";
    // With no release number the list counts as release 0, which is below the accepted 2, so it is
    // refused even though its signature is valid.
    const std::string none = list; // signed before release numbers existed
    struct Case {
        std::string name;
        std::string publicKey;
        std::string served;
        std::string error; // empty: the list is used
        std::string content;
        std::string kept = "2\n"; // the release number the folder keeps afterwards
    };
    const std::string refusedOne =
        "filelist reddedildi: eski bir yayın (1; bu klasörde kabul edilen son yayın 2)";
    // The cases share one folder and must run in this order. Release 1 records 1, release 2 raises
    // it to 2, and the same release again is accepted because only a lower number is refused. The
    // last case has no public key: it puts "new" back although that is release 1's content, and
    // the recorded 2 stays.
    const std::vector<Case> cases = {
        {"release 1", keys.publicKeyBase64, first, "", "new", "1\n"},
        {"release 2", keys.publicKeyBase64, second, "", "second"},
        {"release 2 again", keys.publicKeyBase64, second, "", "second"},
        {"back to release 1", keys.publicKeyBase64, first, refusedOne, "second"},
        {"a list without a release", keys.publicKeyBase64, none,
         "filelist reddedildi: eski bir yayın (0; bu klasörde kabul edilen son yayın 2)", "second"},
        {"unsigned lists are not checked", "", first, "", "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure([&](LauncherConfig& config) { config.Server.FilelistPublicKey = c.publicKey; });
        server.route("/filelist.json", HttpServer::Reply::text(c.served));
        server.route("/filelist.json.sig", HttpServer::Reply::text(signatureBy(keys, c.served)));
        const Status status = updateFiles({}, {});
        if (c.error.empty()) {
            EXPECT_TRUE(status.ok()) << status.error().text;
        } else {
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error().text, c.error);
            EXPECT_EQ(status.error().kind, ErrorKind::Signature);
        }
        EXPECT_EQ(test::readFile("a.txt"), c.content);
        EXPECT_EQ(test::readFile(".vorn-release"), c.kept);
    }
}

// A base that lags behind with an older signed release hands the pass to the next base; when
// every base lags, the first one's refusal ends the pass.
TEST_F(SignedListTest, LaggingBaseHandsTheListToTheNext)
{
    HttpServer lagging;
    HttpServer current;
    // Publishes a file and a signed list for it on one server. Calling it again for the same
    // server replaces what that server offers.
    const auto release = [&](HttpServer& at, int number, const std::string& content) {
        at.route("/f.txt", HttpServer::Reply::text(content));
        const std::string body = R"({"files": [{"name": "a", "path": "a.txt", "url": ")" +
                                 at.url("/f.txt") + R"(", "sha256": ")" + test::digestOf(content) +
                                 R"("}], "release": )" + std::to_string(number) + "}";
        at.route("/filelist.json", HttpServer::Reply::text(body));
        at.route("/filelist.json.sig", HttpServer::Reply::text(signatureBy(keys, body)));
    };
    // Stands for a folder that already accepted release 2, so the lagging base's 1 is too old and
    // the other base's 3 is not.
    test::writeFile(".vorn-release", "2\n");
    release(lagging, 1, "old");
    release(current, 3, "current");
    configure([&](LauncherConfig& config) {
        config.Server.FilelistPublicKey = keys.publicKeyBase64;
        // With the fixture's direct list URL gone, the list is sought at the bases, BaseURL before
        // BaseURL1.
        config.Server.FilelistURL.clear();
        config.Server.BaseURL = lagging.url("");
        config.Server.BaseURL1 = current.url("");
    });
    const Status status = updateFiles({}, {});
    ASSERT_TRUE(status.ok()) << status.error().text;
    EXPECT_EQ(test::readFile("a.txt"), "current");
    EXPECT_EQ(test::readFile(".vorn-release"), "3\n");

    // The folder now holds 3, so both 1 and 2 are too old. The expected text names 1, which is the
    // first base's release and not the last one tried.
    release(current, 2, "two");
    const Status refused = updateFiles({}, {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text,
              "filelist reddedildi: eski bir yayın (1; bu klasörde kabul edilen son yayın 3)");
    EXPECT_EQ(test::readFile("a.txt"), "current");
    EXPECT_EQ(test::readFile(".vorn-release"), "3\n");
}

// A signed list past its expiry cannot keep players on its release; the text shows the player's
// clock, in case that is what is wrong. Nothing is fetched and no release number is kept.
TEST_F(SignedListTest, ExpiredSignedListIsRefused)
{
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // The signing time is one day before the expiry, so both lists used below were signed in the
    // past: the expired one a day and a minute ago, the fresh one 23 hours ago.
    const auto listUntil = [&](std::int64_t expires) {
        return R"({"files": [{"name": "a", "path": "a.txt", "url": ")" +
               server.url("/files/a.txt") + R"(", "sha256": ")" + test::digestOf("new") +
               R"("}], "release": 5, "signed": )" + std::to_string(expires - 86400) +
               R"(, "expires": )" + std::to_string(expires) + "}";
    };
    configure(
        [&](LauncherConfig& config) { config.Server.FilelistPublicKey = keys.publicKeyBase64; });
    test::writeFile("a.txt", "old");

    const std::string expired = listUntil(now - 60);
    server.route("/filelist.json", HttpServer::Reply::text(expired));
    server.route("/filelist.json.sig", HttpServer::Reply::text(signatureBy(keys, expired)));
    const Status refused = updateFiles({}, {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::Signature);
    // Only the start of the text is compared, because the clock time after it is read during the
    // pass and may already show a later minute.
    EXPECT_TRUE(refused.error().text.starts_with(
        "filelist reddedildi: listenin süresi dolmuş (son geçerlilik " + utcTimeText(now - 60) +
        ", bilgisayarın saati "))
        << refused.error().text;
    EXPECT_EQ(test::readFile("a.txt"), "old");
    EXPECT_EQ(server.requestCount("/files/a.txt"), 0);
    EXPECT_FALSE(fs::exists(".vorn-release"));

    const std::string fresh = listUntil(now + 3600);
    server.route("/filelist.json", HttpServer::Reply::text(fresh));
    server.route("/filelist.json.sig", HttpServer::Reply::text(signatureBy(keys, fresh)));
    const Status used = updateFiles({}, {});
    ASSERT_TRUE(used.ok()) << used.error().text;
    EXPECT_EQ(test::readFile("a.txt"), "new");
    EXPECT_EQ(test::readFile(".vorn-release"), "5\n");

    // An unsigned list carries no promise: its keys are not looked at.
    configure([&](LauncherConfig& config) { config.Server.FilelistPublicKey.clear(); });
    // Puts the old content back so that "new" at the end proves this pass installed it. The
    // signature still served belongs to the fresh list, which does not matter without a public
    // key.
    test::writeFile("a.txt", "old");
    server.route("/filelist.json", HttpServer::Reply::text(expired));
    ASSERT_TRUE(updateFiles({}, {}).ok());
    EXPECT_EQ(test::readFile("a.txt"), "new");
}

// Fixed times make the texts exact: 1798949100 is 2027-01-03 04:05 UTC, and 3600 seconds later is
// 05:05.
TEST(ListExpiryTest, RefusedFromTheExpiryOnAndAClockBehindIsNoted)
{
    FileList list;
    EXPECT_TRUE(checkListExpiry(list, 1798949100).ok()); // no expiry
    list.Signed = 1798949100 - 86400;
    list.Expires = 1798949100;
    EXPECT_TRUE(checkListExpiry(list, 1798949099).ok());
    const Status expired = checkListExpiry(list, 1798949100 + 3600);
    ASSERT_FALSE(expired.ok());
    EXPECT_EQ(expired.error().text,
              "filelist reddedildi: listenin süresi dolmuş (son geçerlilik 2027-01-03 04:05 UTC, "
              "bilgisayarın saati 2027-01-03 05:05 UTC)");
    // The expiry second itself is already refused, while the second before it was accepted above.
    EXPECT_FALSE(checkListExpiry(list, 1798949100).ok());

    // A clock equal to the signing time, or a minute behind it, gives no note; one a full day
    // behind does.
    EXPECT_FALSE(clockBehindNote(list, list.Signed).has_value());
    EXPECT_FALSE(clockBehindNote(list, list.Signed - 60).has_value());
    EXPECT_EQ(clockBehindNote(list, list.Signed - 86400),
              "file list signed at 2027-01-02 04:05 UTC, after this computer's clock "
              "(2027-01-01 04:05 UTC): the clock may be behind");
}

} // namespace
} // namespace vorn
