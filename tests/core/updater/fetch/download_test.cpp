/*
 * Checks computeFileHash on files in a temporary folder, and downloadFile against an HTTP or HTTPS
 * server started by the fixture. A download test registers a reply under a path, often puts former
 * content at the target, downloads, and then looks at the returned Status and at the disk. The
 * rule behind the failure tests is that a failed download leaves the target's former bytes and
 * adds no file beside it, which is why they list the folder as well as reading the target. Error
 * texts are compared in full where they are fixed and by prefix where the rest depends on the
 * platform or the transport.
 */
#include "core/updater/fetch/download.h"
#include "core/updater/hashing/file_digest.h"
#include "tests/support/digest.h"
#include "tests/support/http_server.h"
#include "tests/support/socket_shim.h"
#include "tests/support/tcp_listener.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::digestOf;
using test::HttpServer;
using test::readFile;
using test::writeFile;
using Reply = HttpServer::Reply;
using Clock = std::chrono::steady_clock;

// Varied bytes, so that a piece written twice or out of place changes the digest.
std::string patternedBody(std::size_t size)
{
    // The multiplication wraps as unsigned arithmetic, so with 32 bits the text starts 0,
    // 2654435761, 1013904226, one number to a line. The same size gives the same bytes on every
    // call, so a test may build the expected body a second time instead of keeping it.
    std::string body;
    // The longest piece is ten digits and a newline, and the loop stops once size is reached, so
    // the text overshoots by at most 10 bytes. The 16 spare bytes cover that without a
    // reallocation, and resize cuts the overshoot off.
    body.reserve(size + 16);
    for (unsigned i = 0; body.size() < size; ++i) {
        body += std::to_string(i * 2654435761u);
        body += '\n';
    }
    body.resize(size);
    return body;
}

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    // A directory iterator gives its entries in no specified order, so the names are sorted before
    // tests compare them with fixed lists. Subfolders are listed by name too, but not entered.
    std::sort(names.begin(), names.end());
    return names;
}

class ComputeFileHashTest : public test::TempDirTest {};

TEST_F(ComputeFileHashTest, KnownDigests)
{
    struct Case {
        std::string name;
        std::string content;
        std::string digest;
    };
    // The 56-character text is the shortest length that no longer fits one 64-byte block: with the
    // padding byte and the 8-byte length it needs 65 bytes.
    const std::vector<Case> cases = {
        {"empty file", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks of the algorithm", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // Longer than one read, so the digest spans several of them.
        {"a million times a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("file.bin", c.content);
        EXPECT_EQ(computeFileHash("file.bin"), c.digest);
        EXPECT_EQ(computeFileHash(fs::absolute("file.bin").string()), c.digest);
    }
}

TEST_F(ComputeFileHashTest, UnreadablePathsGiveTheEmptyText)
{
    fs::create_directories("folder/inner");
    writeFile("folder/inner/file.bin", "x");
    // A missing file, a folder, an empty path and a path through a missing folder all give the
    // same empty text, so a caller can't tell them apart. It can't be mistaken for an empty file,
    // whose digest has 64 digits.
    for (const std::string path : {"missing.bin", "folder", "folder/inner", "", "folder/nope/x"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(computeFileHash(path), "");
    }
}

class DownloadFileTest : public test::TempDirTest {
protected:
    // Goes through the fixture's one client, so several downloads in a test can share a
    // connection. OneClientKeepsItsConnectionAcrossFiles depends on this.
    Status download(const std::string& path, const std::string& target,
                    const DownloadOptions& options = {})
    {
        return downloadFile(client, server.url(path), target, options);
    }

    // Members are destroyed in reverse order, so with the server declared first the client goes
    // away while the server still exists.
    HttpServer server;
    net::HttpClient client;
};

TEST_F(DownloadFileTest, WritesTheBodyOverALongerTarget)
{
    // Larger than one write block, so the body passes through the hashing helper.
    const std::string body = patternedBody(3 * 1024 * 1024 + 123);
    server.route("/game.pak", Reply::text(body));
    // The old file is almost 2 MiB longer than the new body. Writing over it in place without
    // cutting it would leave a tail of 'o' bytes, which the size check below would show.
    writeFile("data/game.pak", std::string(5 * 1024 * 1024, 'o'));

    // Despite its name, the variable holds a Status for either result: ok() means the file was
    // written, and error() is read only after ok() was false.
    const auto error = download("/game.pak", "data/game.pak");

    ASSERT_TRUE(error.ok()) << error.error().text;
    EXPECT_EQ(fs::file_size("data/game.pak"), body.size());
    // Compared inside EXPECT_TRUE so that a failure doesn't print megabytes of both strings.
    EXPECT_TRUE(readFile("data/game.pak") == body);
    // The target must be the folder's only entry: no working file may stay beside it after
    // success.
    EXPECT_EQ(namesIn("data"), std::vector<std::string>{"game.pak"});
}

TEST_F(DownloadFileTest, CreatesMissingFolders)
{
    server.route("/x", Reply::text("new content"));

    const auto error = download("/x", "a/b/c/x.dat");

    ASSERT_TRUE(error.ok()) << error.error().text;
    EXPECT_EQ(readFile("a/b/c/x.dat"), "new content");
}

TEST_F(DownloadFileTest, FreeFunctionWritesTheFile)
{
    server.route("/x", Reply::text("body"));

    // Uses the overload that takes no client, and leaves the options at their default.
    const auto error = downloadFile(server.url("/x"), "x.dat");

    ASSERT_TRUE(error.ok()) << error.error().text;
    EXPECT_EQ(readFile("x.dat"), "body");
}

TEST_F(DownloadFileTest, AnswersOtherThan200LeaveTheDiskAlone)
{
    struct Case {
        int status;
        std::string reason;
        std::string body;
        std::string error;
        bool cut = false; // the connection closes after half of the body
    };
    // Only 200 counts as success, so 204 and 206 are errors too. The reason in the text is the one
    // the server sent, as "Dosya Yok" shows for a second 404. In the cut cases the status must
    // still be reported, not the broken body.
    const std::vector<Case> cases = {
        {404, "Not Found", "<html>missing</html>", "sunucu hatası: 404 Not Found"},
        {404, "Dosya Yok", "", "sunucu hatası: 404 Dosya Yok"},
        {204, "No Content", "", "sunucu hatası: 204 No Content"},
        {206, "Partial Content", "partial", "sunucu hatası: 206 Partial Content"},
        {500, "Internal Server Error", "oops", "sunucu hatası: 500 Internal Server Error"},
        {404, "Not Found", "<html>missing</html>", "sunucu hatası: 404 Not Found", true},
        // Half of one byte is none: the head arrives, then the connection closes.
        {404, "Not Found", "x", "sunucu hatası: 404 Not Found", true},
    };
    writeFile("old.pak", "former content");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Reply reply = Reply::withStatus(c.status, c.reason);
        reply.body = c.body;
        reply.cutMidBody = c.cut;
        server.route("/file", reply);

        const auto overExisting = download("/file", "old.pak");
        const auto intoNewFolder = download("/file", "new/folder/file.pak");

        ASSERT_FALSE(overExisting.ok());
        EXPECT_EQ(overExisting.error().text, c.error);
        ASSERT_FALSE(intoNewFolder.ok());
        EXPECT_EQ(intoNewFolder.error().text, c.error);
        EXPECT_EQ(readFile("old.pak"), "former content");
        // Not even the folder "new" may exist, so folders must not be created before the status is
        // known to be 200. The cases share this directory, so anything left by one would also fail
        // the next.
        EXPECT_EQ(namesIn("."), std::vector<std::string>{"old.pak"});
    }
}

TEST_F(DownloadFileTest, RedirectEndingIn200WritesTheFinalBody)
{
    server.route("/final", Reply::text("final body"));
    // Two hops lead to the body: /first to /second, then a 301 with a full address to /final. The
    // redirect statuses must not be taken for the answer, which only the last reply gives.
    server.redirect("/first", "/second");
    server.route("/second", Reply::redirect(server.url("/final"), 301));

    const auto error = download("/first", "file.bin");

    ASSERT_TRUE(error.ok()) << error.error().text;
    EXPECT_EQ(readFile("file.bin"), "final body");
}

TEST_F(DownloadFileTest, BrokenOrEmptyBodyLeavesTheTargetAsItWas)
{
    struct Case {
        std::string name;
        Reply reply;
        std::string errorPrefix;
    };
    Reply cutSmall = Reply::text(patternedBody(64 * 1024));
    cutSmall.cutMidBody = true;
    // Half of this body, 3 MiB, arrives before the connection closes, against 32 KiB for the small
    // one, so the failure comes both early and late in the writing.
    Reply cutLarge = Reply::text(patternedBody(6 * 1024 * 1024));
    cutLarge.cutMidBody = true;
    // Half of one byte is none: the head arrives, then the connection closes.
    Reply cutAfterHead = Reply::text("x");
    cutAfterHead.cutMidBody = true;
    const std::vector<Case> cases = {
        {"cut in a small body", cutSmall, "yazma hatası: "},
        {"cut in a large body", cutLarge, "yazma hatası: "},
        {"cut before the body", cutAfterHead, "yazma hatası: "},
        {"empty body", Reply::text(""), "dosya indirilemedi (0 byte yazıldı)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/file", c.reply);
        // Starts every case from a fresh folder, so a new.pak wrongly left by one case can't be
        // blamed on the next. The writeFile below has to make the folder again.
        fs::remove_all("game");
        writeFile("game/kept.pak", "former content");

        const auto overExisting = download("/file", "game/kept.pak");
        const auto asNewFile = download("/file", "game/new.pak");

        ASSERT_FALSE(overExisting.ok());
        // The fixed start tells which step failed. For a cut body the rest describes the broken
        // transfer and is left open.
        EXPECT_TRUE(overExisting.error().text.starts_with(c.errorPrefix))
            << overExisting.error().text;
        ASSERT_FALSE(asNewFile.ok());
        EXPECT_TRUE(asNewFile.error().text.starts_with(c.errorPrefix)) << asNewFile.error().text;
        EXPECT_EQ(readFile("game/kept.pak"), "former content");
        EXPECT_EQ(namesIn("game"), std::vector<std::string>{"kept.pak"});
    }
}

TEST_F(DownloadFileTest, EmptyBodyIsAWholeFileWhenTheListedDigestIsTheEmptyInput)
{
    const std::string emptyDigest = digestOf("");
    server.route("/empty", Reply::text(""));
    struct Case {
        std::string name;
        std::optional<std::string> expected;
        bool replaced;
    };
    // A reply of zero bytes is accepted only if the caller listed the digest of empty input.
    // Without a digest nothing tells an intended empty file from a failed one, so it is refused.
    const std::vector<Case> cases = {
        {"digest of the empty input", emptyDigest, true},
        {"another file's digest", digestOf("other"), false},
        {"no digest", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("game");
        writeFile("game/kept.pak", "former content");
        DownloadOptions options;
        options.expectedSha256 = c.expected;

        const auto overExisting = download("/empty", "game/kept.pak", options);
        const auto asNewFile = download("/empty", "game/new.pak", options);

        if (c.replaced) {
            ASSERT_TRUE(overExisting.ok()) << overExisting.error().text;
            ASSERT_TRUE(asNewFile.ok()) << asNewFile.error().text;
            EXPECT_EQ(readFile("game/kept.pak"), "");
            // The extra parentheses keep the comma inside the braces from splitting the macro's
            // arguments. The lists with one name need none.
            EXPECT_EQ(namesIn("game"), (std::vector<std::string>{"kept.pak", "new.pak"}));
        } else {
            for (const auto& error : {overExisting, asNewFile}) {
                ASSERT_FALSE(error.ok());
                // A digest that doesn't match gives this text too, not the mismatch text that a
                // body with content gets in the next test.
                EXPECT_EQ(error.error().text, "dosya indirilemedi (0 byte yazıldı)");
            }
            EXPECT_EQ(readFile("game/kept.pak"), "former content");
            EXPECT_EQ(namesIn("game"), std::vector<std::string>{"kept.pak"});
        }
    }
}

TEST_F(DownloadFileTest, ListedDigestDecidesWhetherTheTargetIsReplaced)
{
    const std::string body = patternedBody(2 * 1024 * 1024 + 7);
    const std::string digest = digestOf(body);
    std::string upper = digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    server.route("/file", Reply::text(body));

    struct Case {
        std::string name;
        std::string expected;
        bool replaced;
    };
    // Letter case is ignored, but nothing is trimmed. An empty string counts as a listed digest
    // that nothing matches, unlike an option with no value, which asks for no check.
    const std::vector<Case> cases = {
        {"matching", digest, true},
        {"matching in upper case", upper, true},
        {"empty", "", false},
        {"another file's", digestOf("other"), false},
        {"with a blank", digest + " ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each case, since the matching ones replace the file.
        writeFile("file.bin", "former content");
        DownloadOptions options;
        options.expectedSha256 = c.expected;

        const auto error = download("/file", "file.bin", options);

        if (c.replaced) {
            ASSERT_TRUE(error.ok()) << error.error().text;
            EXPECT_TRUE(readFile("file.bin") == body);
        } else {
            ASSERT_FALSE(error.ok());
            // The expected digest is quoted as the caller gave it, blank included, so the empty
            // one reads "beklenen , gelen" followed by the computed digest.
            EXPECT_EQ(error.error().text,
                      "indirilen dosyanın SHA-256 özeti listedekiyle uyuşmuyor (beklenen " +
                          c.expected + ", gelen " + digest + ")");
            EXPECT_EQ(readFile("file.bin"), "former content");
        }
        EXPECT_EQ(namesIn("."), std::vector<std::string>{"file.bin"});
    }
}

TEST_F(DownloadFileTest, NoAnswerIsADownloadError)
{
    test::RefusingPort refusing;
    server.route("/to-file", Reply::redirect("file:///etc/hostname"));
    server.route("/to-ftp", Reply::redirect("ftp://127.0.0.1/x"));
    writeFile("file.bin", "former content");
    // These addresses never lead to an HTTP answer: a refused connection, the file and ftp schemes
    // given directly, the same schemes reached through a redirect, and an address without a host.
    // If file: were followed, the contents of a local file could end up in the target.
    for (const std::string& url : {refusing.url("/file"), std::string("file:///etc/hostname"),
                                   std::string("ftp://127.0.0.1/x"), server.url("/to-file"),
                                   server.url("/to-ftp"), std::string("http://")}) {
        SCOPED_TRACE(url);

        const auto error = downloadFile(client, url, "file.bin");

        ASSERT_FALSE(error.ok());
        EXPECT_TRUE(error.error().text.starts_with("indirme hatası: ")) << error.error().text;
        // Some reason must follow the prefix, whatever its wording.
        EXPECT_GT(error.error().text.size(), std::string("indirme hatası: ").size());
        EXPECT_EQ(readFile("file.bin"), "former content");
        EXPECT_EQ(namesIn("."), std::vector<std::string>{"file.bin"});
    }
}

TEST_F(DownloadFileTest, TargetThatCannotBeWrittenIsReported)
{
    server.route("/file", Reply::text("body"));
    fs::create_directories("folder/inside");
    writeFile("blocker", "a file where a folder should be");

    const auto intoFolder = download("/file", "folder");
    // "blocker" is a regular file, so the folder blocker/sub can't be created and the failure
    // comes before any file is opened.
    const auto belowFile = download("/file", "blocker/sub/file.bin");

    ASSERT_FALSE(intoFolder.ok());
    EXPECT_EQ(intoFolder.error().text, "dosya oluşturulamadı: open folder: Is a directory");
    EXPECT_TRUE(fs::is_directory("folder/inside"));
    ASSERT_FALSE(belowFile.ok());
    EXPECT_TRUE(belowFile.error().text.starts_with("klasör oluşturulamadı: "))
        << belowFile.error().text;
    EXPECT_EQ(readFile("blocker"), "a file where a folder should be");
    EXPECT_EQ(namesIn("."), (std::vector<std::string>{"blocker", "folder"}));
}

TEST_F(DownloadFileTest, WriteFailureKeepsTheTarget)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no limit on the size of a process's files to make a write fail";
#else
    writeFile("file.bin", "former content");
    server.route("/file", Reply::text(patternedBody(4 * 1024 * 1024)));
    // Files of this process may not grow past 512 KiB for the length of the download.
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Only the soft limit is lowered. The hard limit stays as it was, which lets the process raise
    // the soft one again afterwards.
    rlimit small = previous;
    small.rlim_cur = 512 * 1024;
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with "File too large" instead, so this has to come before the limit is set.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    const auto error = download("/file", "file.bin");

    // The limit and the signal handler are restored before the first check on the result, because
    // a failed ASSERT returns at once and would leave later tests with files capped at 512 KiB.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_FALSE(error.ok());
    EXPECT_EQ(error.error().text, "yazma hatası: write file.bin: File too large");
    EXPECT_EQ(readFile("file.bin"), "former content");
    EXPECT_EQ(namesIn("."), std::vector<std::string>{"file.bin"});
#endif
}

TEST_F(DownloadFileTest, ReplacedFileKeepsItsPermissions)
{
#ifdef _WIN32
    // The skip returns here, so the code below is still compiled on Windows but doesn't run. The
    // test above needs an #else because its limit calls don't exist there.
    GTEST_SKIP() << "Windows files have no permission bits beyond read-only";
#endif
    server.route("/game", Reply::text("#!/bin/sh\nexit 0\n"));
    writeFile("game", "old");
    // This is 0750: 0700 for the owner plus 0040 and 0010 for the group. A newly created file
    // would not normally get this mode, so finding it afterwards means it was carried over from
    // the replaced file.
    const auto mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    fs::permissions("game", mode);

    const auto error = download("/game", "game");

    ASSERT_TRUE(error.ok()) << error.error().text;
    EXPECT_EQ(readFile("game"), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(fs::status("game").permissions(), mode);
}

TEST_F(DownloadFileTest, StalledTransferFailsAfterTheLimit)
{
    Reply stallInBody = Reply::text(patternedBody(256 * 1024));
    stallInBody.stallAfterHalf = std::chrono::seconds(60);
    Reply stallBeforeAnswer = Reply::text("late");
    stallBeforeAnswer.delay = std::chrono::seconds(60);
    // Half of one byte is none: the head arrives, then nothing.
    Reply stallBeforeBody = Reply::text("x");
    stallBeforeBody.stallAfterHalf = std::chrono::seconds(60);
    server.route("/in-body", stallInBody);
    server.route("/before-answer", stallBeforeAnswer);
    server.route("/before-body", stallBeforeBody);
    writeFile("file.bin", "former content");
    DownloadOptions options;
    // One second without data must end the transfer, far sooner than the 60 seconds for which the
    // server stays silent.
    options.limits.stall = std::chrono::seconds(1);

    // The prefix depends on how far the answer came. Once the head has arrived, a stall is a write
    // error, even with no byte of the body; before that it is a download error.
    for (const auto& [path, prefix] :
         {std::pair{"/in-body", "yazma hatası: "}, std::pair{"/before-body", "yazma hatası: "},
          std::pair{"/before-answer", "indirme hatası: "}}) {
        SCOPED_TRACE(path);
        const auto start = Clock::now();

        const auto error = download(path, "file.bin", options);

        // Only a guard against hanging: the server would stall for a minute.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
        ASSERT_FALSE(error.ok());
        EXPECT_TRUE(error.error().text.starts_with(prefix)) << error.error().text;
        EXPECT_EQ(readFile("file.bin"), "former content");
        EXPECT_EQ(namesIn("."), std::vector<std::string>{"file.bin"});
    }
}

TEST_F(DownloadFileTest, SlowButMovingTransferIsNotCut)
{
    Reply slow = Reply::text(patternedBody(6000));
    // Six pieces half a second apart take at least 2.5 seconds, longer than the 2-second limit
    // below, while each pause is only a quarter of it. The limit must therefore measure time
    // without data, not the length of the whole transfer.
    slow.tricklePieces = 6;
    slow.trickleInterval = std::chrono::milliseconds(500);
    server.route("/slow", slow);
    DownloadOptions options;
    options.limits.stall = std::chrono::seconds(2);

    const auto error = download("/slow", "file.bin", options);

    ASSERT_TRUE(error.ok()) << error.error().text;
    EXPECT_EQ(readFile("file.bin"), patternedBody(6000));
}

TEST_F(DownloadFileTest, OneClientKeepsItsConnectionAcrossFiles)
{
    for (int i = 0; i < 5; ++i) {
        server.route("/f" + std::to_string(i), Reply::text("content " + std::to_string(i)));
    }
    for (int i = 0; i < 5; ++i) {
        const auto error = download("/f" + std::to_string(i), "f" + std::to_string(i));
        ASSERT_TRUE(error.ok()) << error.error().text;
        EXPECT_EQ(readFile("f" + std::to_string(i)), "content " + std::to_string(i));
    }
    // Five downloads over one connection mean that downloadFile uses the client it is given and
    // leaves its connection usable after each body.
    EXPECT_EQ(server.connectionCount(), 1);
}

class HttpsDownloadTest : public test::TempDirTest {
protected:
    // There is no shared client here, since the tests differ in which certificates their clients
    // accept.
    HttpServer server{HttpServer::Transport::Https};
};

TEST_F(HttpsDownloadTest, TrustedCertificateDownloads)
{
    const std::string body = patternedBody(2 * 1024 * 1024);
    server.route("/file", Reply::text(body));
    net::HttpClient client;
    // Accepts the test server's own certificate, without which the download would be refused as in
    // the next test.
    client.setCaFile(server.certificateFile());
    DownloadOptions options;
    options.expectedSha256 = digestOf(body);

    const auto error = downloadFile(client, server.url("/file"), "file.bin", options);

    ASSERT_TRUE(error.ok()) << error.error().text;
    EXPECT_TRUE(readFile("file.bin") == body);
}

TEST_F(HttpsDownloadTest, UntrustedCertificateIsRefused)
{
#ifdef _WIN32
    GTEST_SKIP() << test::noSystemCertificateCheck;
#endif
    server.route("/file", Reply::text("body"));
    writeFile("file.bin", "former content");
    // A second server serves only as the source of another certificate. Its client shows that
    // having some accepted certificate isn't enough: it has to vouch for the server being asked.
    HttpServer other{HttpServer::Transport::Https};
    net::HttpClient trustsAnotherServer;
    trustsAnotherServer.setCaFile(other.certificateFile());

    const auto byDefault = downloadFile(server.url("/file"), "file.bin");
    const auto byOther = downloadFile(trustsAnotherServer, server.url("/file"), "file.bin");

    for (const auto& error : {byDefault, byOther}) {
        ASSERT_FALSE(error.ok());
        EXPECT_TRUE(error.error().text.starts_with("indirme hatası: ")) << error.error().text;
    }
    // The refusal has to come during the TLS handshake, before any request is sent, so the server
    // never sees the path asked for.
    EXPECT_EQ(server.requestCount("/file"), 0);
    EXPECT_EQ(readFile("file.bin"), "former content");
}

} // namespace
} // namespace vorn
