/*
 * Tests the check that reads a published release from its server and reports what a launcher would
 * stumble over. The fixture serves four files, a removal list and a JSON list kept in memory; a
 * test changes the routes or the JSON, publishes the list and compares the findings by kind,
 * subject and detail. Shallow checks go by status and length, deep ones also by content, and many
 * cases pin which of the two notices a fault. The server and the JSON live through a whole test,
 * so loops over cases restore or replace what the case before changed. The last tests run the same
 * check through the vorn-publish program.
 */
#include "core/net/http_client.h"
#include "core/publish/file_list_writer.h"
#include "core/publish/server_check.h"
#include "core/updater/delta/chunk_index.h"
#include "core/updater/hashing/file_digest.h"
#include "core/updater/list/file_list.h"
#include "core/updater/list/list_signature.h"
#include "tests/core/publish/publish_program.h"
#include "tests/support/digest.h"
#include "tests/support/http_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::digestOf;
using test::HttpServer;
using test::runPublish;
using test::writeFile;
using Reply = HttpServer::Reply;
using Kind = FindingKind;

struct Served {
    std::string path;
    std::string content;
};

// Tests reach into the list by position: 0 is "oyun.cfg", 1 the file of 2 MiB, 2 the name with a
// blank and 3 the Turkish one, while an entry pushed later becomes 4. Changing the order here
// changes what those tests alter.
const std::vector<Served> release = {
    {"oyun.cfg", "ayarlar"},
    {"data/adalar.pak", std::string(std::size_t{2} * 1024 * 1024, 'a')},
    {"resimler/Yeni Harita.jpg", "harita"},
    {"şarkı/ı.ogg", "müzik"},
};

// A server that serves the release, its list and a removal list, as `list` would write them.
class ServerCheckTest : public test::TempDirTest {
protected:
    // The entries carry no size, so sizes are compared only in the tests that add one. The removal
    // list holds a comment and a blank line, neither of which may lead to a finding.
    void SetUp() override
    {
        TempDirTest::SetUp();
        for (const Served& file : release) {
            server.route(fileURL("/files", file.path), Reply::text(file.content));
            list["files"].push_back({{"name", std::string(lastName(file.path))},
                                     {"path", file.path},
                                     {"url", fileURL(server.url("/files"), file.path)},
                                     {"sha256", digestOf(file.content)}});
        }
        server.route("/delete.txt", Reply::text("# eski dosyalar\nold.pak\n\n"));
    }

    // The part after the last slash, or the whole path without one: in "data/adalar.pak" the slash
    // is at 4, so the view starts at 5. The result points into the argument and is valid only as
    // long as that text is.
    static std::string_view lastName(std::string_view path)
    {
        return path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    }

    // Serves a snapshot: later changes to `list` reach the server only when this is called again.
    void publishList() { server.route("/filelist.json", Reply::text(list.dump())); }

    // Publishes the current `list` first, replacing whatever the list's route served. Tests that
    // serve a list body of their own therefore call checkServer directly.
    std::vector<Finding> check(const ServerCheckOptions& options = {})
    {
        publishList();
        net::HttpClient client;
        return checkServer(client, server.url("/"), options);
    }

    // Reduces findings to their kinds, in the order reported and with repeats kept, so that one
    // comparison covers number, order and kind.
    static std::vector<Kind> kinds(const std::vector<Finding>& findings)
    {
        std::vector<Kind> result;
        result.reserve(findings.size());
        for (const Finding& finding : findings) {
            result.push_back(finding.kind);
        }
        return result;
    }

    HttpServer server;
    // nlohmann::json takes pairs that begin with a string as an object, so this is {"files": []},
    // ready for SetUp to append to.
    nlohmann::json list = {{"files", nlohmann::json::array()}};
};

TEST_F(ServerCheckTest, AGoodReleaseHasNoFindingsShallowOrDeep)
{
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep);
        ServerCheckOptions options;
        options.deep = deep;
        std::vector<std::size_t> progress;
        // Called once per listed file with a running count. The list and the removal list are not
        // counted, hence 1 to 4 for four files.
        options.progress = [&progress](std::size_t done, std::size_t) { progress.push_back(done); };
        const auto findings = check(options);
        // The message after << is evaluated only when the expectation fails, so front() is not
        // called on an empty vector.
        EXPECT_TRUE(findings.empty()) << findings.front().detail;
        EXPECT_EQ(progress, (std::vector<std::size_t>{1, 2, 3, 4}));
    }
    // Without a removal list the launcher removes nothing: no finding either.
    server.route("/delete.txt", Reply::withStatus(404, "Not Found"));
    EXPECT_TRUE(check().empty());
}

// Each case plants one fault in a release that is otherwise good, then expects exactly the
// findings named. Cases that expect none mark the limits: what a shallow check cannot see and what
// is no fault at all.
TEST_F(ServerCheckTest, PlantedFaults)
{
    struct Case {
        std::string name;
        // Changes the server's answers, the list or both. It runs before the list is published, so
        // its changes to the JSON are served.
        std::function<void(HttpServer& server, nlohmann::json& list)> plant;
        bool deep;
        std::vector<Kind> found;
        // Compared only when there is a finding, so cases without one leave it empty.
        std::string subject;
    };
    const std::vector<Case> cases = {
        {"a missing file",
         [](HttpServer& s, nlohmann::json&) {
             s.route("/files/oyun.cfg", Reply::withStatus(404, "Not Found"));
         },
         false,
         {Kind::Unreachable},
         "oyun.cfg"},
        {"a file answering 500 with a body",
         [](HttpServer& s, nlohmann::json&) {
             // The reply has a body like a good one, so only the status can show that it is not
             // the file.
             Reply reply = Reply::text("error page");
             reply.status = 500;
             reply.reason = "Internal Server Error";
             s.route("/files/oyun.cfg", reply);
         },
         false,
         {Kind::Unreachable},
         "oyun.cfg"},
        {"an address no server answers",
         [](HttpServer&, nlohmann::json& l) { l["files"][0]["url"] = "http://127.0.0.1:1/x"; },
         false,
         {Kind::Unreachable},
         "oyun.cfg"},
        {"a wrong digest is not seen without --deep",
         [](HttpServer&, nlohmann::json& l) { l["files"][1]["sha256"] = digestOf("other"); },
         false,
         {},
         ""},
        {"a wrong digest with --deep",
         [](HttpServer&, nlohmann::json& l) { l["files"][1]["sha256"] = digestOf("other"); },
         true,
         {Kind::DigestMismatch},
         "data/adalar.pak"},
        {"the listed size is the served one",
         [](HttpServer&, nlohmann::json& l) { l["files"][1]["size"] = 2 * 1024 * 1024; },
         true,
         {},
         ""},
        {"a listed size the served length disagrees with",
         [](HttpServer&, nlohmann::json& l) { l["files"][1]["size"] = 2 * 1024 * 1024 + 1; },
         false,
         {Kind::SizeMismatch},
         "data/adalar.pak"},
        {"a listed size the bytes that arrive disagree with, with --deep",
         [](HttpServer& s, nlohmann::json& l) {
             // Sent without a length and ended by closing the connection, so the size is known
             // only after reading it all: 7 bytes arrive where 6 are listed.
             Reply noLength = Reply::text("ayarlar");
             noLength.untilClose = true;
             s.route("/files/oyun.cfg", noLength);
             l["files"][0]["size"] = 6;
         },
         true,
         {Kind::SizeMismatch},
         "oyun.cfg"},
        {"without a length and without --deep the size is not known",
         [](HttpServer& s, nlohmann::json& l) {
             // The same reply and the same wrong size as in the case before. A shallow check has
             // no length to compare, and it reports nothing instead of guessing.
             Reply noLength = Reply::text("ayarlar");
             noLength.untilClose = true;
             s.route("/files/oyun.cfg", noLength);
             l["files"][0]["size"] = 6;
         },
         false,
         {},
         ""},
        {"a hostile path",
         [](HttpServer&, nlohmann::json& l) { l["files"][2]["path"] = "../x"; },
         false,
         {Kind::RefusedPath},
         "../x"},
        {"an absolute path",
         [](HttpServer&, nlohmann::json& l) { l["files"][2]["path"] = "C:\\Windows\\x.dll"; },
         false,
         {Kind::RefusedPath},
         "C:\\Windows\\x.dll"},
        {"a duplicate",
         [](HttpServer&, nlohmann::json& l) { l["files"].push_back(l["files"][0]); },
         false,
         {Kind::DuplicatePath},
         "oyun.cfg"},
        {"a duplicate in another letter case and spelling",
         [](HttpServer&, nlohmann::json& l) {
             // Appends a copy of entry 1 as entry 4 and respells its path. With backslashes read
             // as slashes, the "." element dropped and letter case ignored, "DATA\.\Adalar.pak" is
             // "data/adalar.pak" again.
             l["files"].push_back(l["files"][1]);
             l["files"][4]["path"] = "DATA\\.\\Adalar.pak";
         },
         false,
         {Kind::DuplicatePath},
         "DATA\\.\\Adalar.pak"},
        {"a name Windows cannot hold",
         [](HttpServer&, nlohmann::json& l) { l["files"][2]["path"] = "resimler/Harita?.jpg"; },
         false,
         {Kind::RefusedPath},
         "resimler/Harita?.jpg"},
        {"a final dot, which makes it the same file as another on Windows",
         [](HttpServer&, nlohmann::json& l) { l["files"][0]["path"] = "oyun.cfg."; },
         false,
         {Kind::RefusedPath},
         "oyun.cfg."},
        {"a control character",
         [](HttpServer&, nlohmann::json& l) { l["files"][0]["path"] = "oyun\x01.cfg"; },
         false,
         {Kind::RefusedPath},
         "oyun\x01.cfg"},
        {"a file where another entry's folder is",
         [](HttpServer&, nlohmann::json& l) {
             // The copy keeps entry 0's good address and digest, so the path is its only fault.
             // "Data" would have to be a file and, with letter case ignored, also the folder of
             // "data/adalar.pak".
             l["files"].push_back(l["files"][0]);
             l["files"][4]["path"] = "Data";
         },
         false,
         {Kind::FileAndFolder},
         "Data"},
        {"a file below another entry's file",
         [](HttpServer&, nlohmann::json& l) {
             // The reverse of the case before: "oyun.cfg" is a listed file and cannot at the same
             // time be the folder that holds "alt/x".
             l["files"].push_back(l["files"][0]);
             l["files"][4]["path"] = "oyun.cfg/alt/x";
         },
         false,
         {Kind::FileAndFolder},
         "oyun.cfg/alt/x"},
        {"an upper-case digest",
         [](HttpServer&, nlohmann::json& l) {
             // The digest has the right value but the wrong letter case. Even the deep check
             // reports it as malformed only, without a mismatch beside it.
             std::string digest = l["files"][0]["sha256"];
             for (char& c : digest) {
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             }
             l["files"][0]["sha256"] = digest;
         },
         true,
         {Kind::MalformedDigest},
         "oyun.cfg"},
        // The launcher installs an empty file listed with the digest of no content.
        {"an empty file is no fault",
         [](HttpServer& s, nlohmann::json& l) {
             // Content and digest change together, so the entry is consistent and a length of zero
             // is the only unusual thing about it.
             s.route("/files/oyun.cfg", Reply::text(""));
             l["files"][0]["sha256"] = digestOf("");
         },
         true,
         {},
         ""},
        {"a short digest",
         [](HttpServer&, nlohmann::json& l) { l["files"][3]["sha256"] = "abc"; },
         true,
         {Kind::MalformedDigest},
         "şarkı/ı.ogg"},
        {"a removal line the launcher ignores",
         [](HttpServer& s, nlohmann::json&) {
             // The first line is an ordinary removal and gives no finding. The second leads out of
             // the game folder and is the one reported.
             s.route("/delete.txt", Reply::text("old.pak\n../../boot.ini\n"));
         },
         false,
         {Kind::RefusedRemoval},
         "../../boot.ini"},
        {"a removal of a listed file",
         [](HttpServer& s, nlohmann::json&) {
             // Blanks and the carriage return around the name are dropped and letter case is
             // ignored, so the line means the listed "oyun.cfg". The finding shows the name as the
             // line spells it.
             s.route("/delete.txt", Reply::text("  Oyun.cfg \r\n"));
         },
         false,
         {Kind::RemovesListedFile},
         "Oyun.cfg"},
        {"a removal list answering 403",
         [](HttpServer& s, nlohmann::json&) {
             // Unlike 404, which stands for a release without a removal list, 403 leaves open
             // whether there is one, so it is a finding.
             s.route("/delete.txt", Reply::withStatus(403, "Forbidden"));
         },
         false,
         {Kind::Unreachable},
         "delete.txt"},
    };
    // Copied before a case can change the list. Each round starts from this copy, or one case's
    // fault would show up in the next.
    const nlohmann::json original = list;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list = original;
        // Routes of the shared server are reset for every case.
        for (const Served& file : release) {
            server.route(fileURL("/files", file.path), Reply::text(file.content));
        }
        server.route("/delete.txt", Reply::text("old.pak\n"));
        c.plant(server, list);
        ServerCheckOptions options;
        options.deep = c.deep;
        const auto findings = check(options);
        EXPECT_EQ(kinds(findings), c.found);
        // The kinds were already compared above. This guard only keeps front() from being called
        // when there are no findings.
        if (!findings.empty()) {
            EXPECT_EQ(findings.front().subject, c.subject);
            EXPECT_FALSE(findings.front().detail.empty());
        }
    }
}

// An index can be checked in two depths: whether it is a readable index made for the listed file,
// and, with the content at hand, whether each chunk's digest fits it.
TEST_F(ServerCheckTest, ChunkIndexes)
{
    const Served& pack = release[1];
    writeFile("pack", pack.content);
    // Has the same length as the pack but other content, so a comparison of sizes could not tell
    // their indexes apart.
    writeFile("other", std::string(pack.content.size(), 'b'));
    auto index = indexFile("pack");
    auto other = indexFile("other");
    ASSERT_TRUE(index.ok() && other.ok());
    ChunkIndex tampered = *index;
    // Flips one bit in the digest of chunk 3. The index stays well formed and still names the
    // right file, so only hashing the content can reveal it. at() throws if the index has fewer
    // than four chunks.
    tampered.chunks.at(3).digest[0] ^= 1;
    const std::string indexPath = "/files/" + chunkIndexPath(digestOf(pack.content));
    // Set once for all cases; the loop changes only what is served at this address.
    list["files"][1]["chunk_index"] = server.url(indexPath);

    struct Case {
        std::string name;
        std::optional<std::string> served; // none: 404
        bool deep;
        std::vector<Kind> found;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"a good index", writeChunkIndex(*index), false, {}, ""},
        {"a good index, deep", writeChunkIndex(*index), true, {}, ""},
        {"no index served", std::nullopt, false, {Kind::BadChunkIndex}, "404"},
        {"not an index", "<html>", false, {Kind::BadChunkIndex}, "not a chunk index"},
        {"the index of another file",
         writeChunkIndex(*other),
         false,
         {Kind::BadChunkIndex},
         "the index of another file"},
        // Only the served content shows a chunk's digest wrong.
        {"a chunk's digest changed", writeChunkIndex(tampered), false, {}, ""},
        {"a chunk's digest changed, deep",
         writeChunkIndex(tampered),
         true,
         {Kind::BadChunkIndex},
         "chunk 3 of the index is not the served file's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route(indexPath,
                     c.served ? Reply::text(*c.served) : Reply::withStatus(404, "Not Found"));
        ServerCheckOptions options;
        options.deep = c.deep;
        const auto findings = check(options);
        EXPECT_EQ(kinds(findings), c.found);
        if (!findings.empty()) {
            // The subject is the file the index belongs to, not the address of the index.
            EXPECT_EQ(findings.front().subject, pack.path);
            // Cases without a finding have an empty detail and do not get here; for the others a
            // part of the text is enough.
            EXPECT_NE(findings.front().detail.find(c.detail), std::string::npos)
                << findings.front().detail;
        }
    }
}

// The launcher bounds the list's body, never a listed file's: a file just over the list's bound
// is served by nginx from a sparse file and fetched whole by the deep check.
TEST_F(ServerCheckTest, DeepCheckFetchesAFileLargerThanTheListBound)
{
    if (!test::findNginx()) {
        GTEST_SKIP() << "nginx is not installed (Debian: nginx-light)";
    }
    const fs::path root = dir() / "served";
    // One byte over the bound on a list's body: the smallest size that fails if that bound were
    // applied to a listed file as well.
    const std::uint64_t size = maxFileListSize + 1;
    writeFile(root / "big.pak", "");
    // Growing the file this way fills it with zero bytes without writing them, so it takes little
    // disk space where the file system supports sparse files.
    fs::resize_file(root / "big.pak", size);
    // Hashes from disk, whereas digestOf would need the whole content in memory. The length check
    // that follows stops the test before a failed hash gets into the list.
    const std::string digest = computeFileHash((root / "big.pak").string());
    ASSERT_EQ(digest.size(), 64u);
    test::NginxServer nginx(dir() / "nginx", root, {});
    // The server must be up before the list is written, because the listed address is built from
    // its base address.
    ASSERT_TRUE(nginx.started()) << nginx.failure();
    writeFile(root / "filelist.json", nlohmann::json{{"files",
                                                      {{{"name", "big.pak"},
                                                        {"path", "big.pak"},
                                                        {"url", nginx.baseUrl() + "big.pak"},
                                                        {"sha256", digest}}}}}
                                          .dump());
    writeFile(root / "delete.txt", "");
    // Adds read permission for other users, since nginx may serve files from a process that runs
    // as another user.
    fs::permissions(root / "filelist.json", fs::perms::others_read, fs::perm_options::add);
    fs::permissions(root / "delete.txt", fs::perms::others_read, fs::perm_options::add);

    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep);
        ServerCheckOptions options;
        options.deep = deep;
        net::HttpClient client;
        const auto findings = checkServer(client, nginx.baseUrl(), options);
        EXPECT_TRUE(findings.empty())
            << findings.front().subject << ": " << findings.front().detail;
    }
    // A wrong digest is still found, so the file was read to its end.
    writeFile(root / "filelist.json", nlohmann::json{{"files",
                                                      {{{"name", "big.pak"},
                                                        {"path", "big.pak"},
                                                        {"url", nginx.baseUrl() + "big.pak"},
                                                        {"sha256", digestOf("")}}}}}
                                          .dump());
    ServerCheckOptions options;
    options.deep = true;
    net::HttpClient client;
    // The digest of no content is well formed, so the finding is a mismatch and not a malformed
    // digest.
    EXPECT_EQ(kinds(checkServer(client, nginx.baseUrl(), options)),
              std::vector<Kind>{Kind::DigestMismatch});
}

// Every mirror the list names is asked for every file below the list's base: one that lacks a
// file, serves another size or (deep) other content is reported, naming the mirror's address.
TEST_F(ServerCheckTest, MirrorsThatDifferFromTheListAreReported)
{
    HttpServer good;
    HttpServer lagging;
    // Both mirrors begin as full copies. The faults are then planted in `lagging` alone, so a
    // finding that names `good` would be wrong.
    for (const Served& file : release) {
        good.route(fileURL("/copy", file.path), Reply::text(file.content));
        lagging.route(fileURL("/copy", file.path), Reply::text(file.content));
    }
    lagging.route("/copy/oyun.cfg", Reply::withStatus(404, "Not Found"));
    // 12 bytes where the list, through the size set below, says 6: a length is enough to notice
    // this one, even without --deep.
    lagging.route(fileURL("/copy", "resimler/Yeni Harita.jpg"), Reply::text("eski harita!"));
    // Entry 3 has no listed size, so this older content passes the shallow check and only the
    // digest of the deep one reveals it.
    lagging.route(fileURL("/copy", "şarkı/ı.ogg"), Reply::text("eski müzik"));
    list["files"][2]["size"] = release[2].content.size();
    // An entry outside the base is asked of its own address only.
    server.route("/other/x.txt", Reply::text("x"));
    list["files"].push_back({{"name", "x.txt"},
                             {"path", "x.txt"},
                             {"url", server.url("/other/x.txt")},
                             {"sha256", digestOf("x")}});
    list["base_url"] = server.url("/files/");
    // One mirror is given without a final slash and one with it; both must lead to the same routes
    // below "/copy".
    list["mirrors"] = {good.url("/copy"), lagging.url("/copy/")};
    struct Case {
        bool deep;
        std::vector<std::string> details; // the start of each finding's detail
    };
    const std::string mirror = lagging.url("/copy/");
    // The deep case repeats the shallow findings and adds the changed song. fileURL with an empty
    // base gives "/" and the encoded path; substr(1) takes off that slash, as `mirror` already
    // ends with one.
    const Case cases[] = {
        {false,
         {mirror + "oyun.cfg: 404 Not Found",
          mirror + "resimler/Yeni%20Harita.jpg: listed 6 bytes, served 12"}},
        {true,
         {mirror + "oyun.cfg: 404 Not Found",
          mirror + "resimler/Yeni%20Harita.jpg: listed 6 bytes, served 12",
          mirror + fileURL("", "şarkı/ı.ogg").substr(1) + ": listed " +
              digestOf(release[3].content)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deep);
        ServerCheckOptions options;
        options.deep = c.deep;
        const auto findings = check(options);
        // An ASSERT, because the loop below uses one index for both vectors.
        ASSERT_EQ(findings.size(), c.details.size());
        for (std::size_t i = 0; i < findings.size(); ++i) {
            EXPECT_EQ(findings[i].kind, Kind::MirrorDiffers);
            // Only the start is compared, so the wording after the address and the listed values
            // may change.
            EXPECT_TRUE(findings[i].detail.starts_with(c.details[i])) << findings[i].detail;
        }
        // The counts run over both rounds, so neither the shallow nor the deep check asked a
        // mirror for the entry outside the base.
        EXPECT_EQ(good.requestCount("/copy/x.txt") + lagging.requestCount("/copy/x.txt"), 0);
    }
}

// A list that is served but cannot be parsed gives one finding, one that is not served gives two.
// An entry whose path is a number makes the whole list unreadable.
TEST_F(ServerCheckTest, UnreadableList)
{
    struct Case {
        std::string name;
        Reply reply;
        std::vector<Kind> found;
    };
    const std::vector<Case> cases = {
        {"not served",
         Reply::withStatus(404, "Not Found"),
         {Kind::UnreadableList, Kind::UnreadableList}},
        {"not JSON", Reply::text("<html>"), {Kind::UnreadableList}},
        {"wrong types", Reply::text(R"({"files":[{"path":5}]})"), {Kind::UnreadableList}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/filelist.json", c.reply);
        net::HttpClient client;
        // checkServer is called directly, since check() would publish the good list over the
        // planted reply. The address has no final slash here, which must work as well.
        EXPECT_EQ(kinds(checkServer(client, server.url(""), {})), c.found);
    }
}

TEST_F(ServerCheckTest, Signature)
{
    auto keys = generateSigningKeys();
    ASSERT_TRUE(keys.ok());
    auto other = generateSigningKeys();
    ASSERT_TRUE(other.ok());
    // Dumped once, so that the served bytes and the signed bytes are the same string. The
    // signature covers bytes and not the JSON's meaning.
    const std::string body = list.dump();
    server.route("/filelist.json", Reply::text(body));

    struct Case {
        std::string name;
        std::optional<Reply> signature;
        std::vector<Kind> found;
    };
    // The good signature is served with a line end after it, which must not spoil it. The last
    // case signs the body plus one blank: the same JSON, but other bytes, and therefore bad.
    const std::vector<Case> cases = {
        {"good", Reply::text(*signList(body, keys->privateKeyPem) + "\n"), {}},
        {"missing", std::nullopt, {Kind::MissingSignature}},
        {"by another key",
         Reply::text(*signList(body, other->privateKeyPem)),
         {Kind::BadSignature}},
        {"of another list",
         Reply::text(*signList(body + " ", keys->privateKeyPem)),
         {Kind::BadSignature}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/filelist.json.sig",
                     c.signature ? *c.signature : Reply::withStatus(404, "Not Found"));
        ServerCheckOptions options;
        // The signature is asked for because a key is given. The tests above set no key and route
        // no signature, and they get no finding for its absence.
        options.publicKey = keys->publicKeyBase64;
        net::HttpClient client;
        EXPECT_EQ(kinds(checkServer(client, server.url("/"), options)), c.found);
    }
}

// Pins what scripts and people see of the check: exit status 0 without findings and 1 with some,
// the columns of the table and the keys of the JSON form.
TEST_F(ServerCheckTest, ProgramExitStatusTableAndJSON)
{
    publishList();
    const auto good = runPublish({"check", server.url("/"), "--deep"});
    EXPECT_EQ(good.exitCode, 0) << good.out << good.err;
    EXPECT_NE(good.out.find("total                      0"), std::string::npos) << good.out;

    // Appends a second "oyun.cfg", so its 404 is counted twice. With one duplicate and one refused
    // path the total is 2 + 1 + 1 = 4.
    list["files"].push_back(list["files"][0]);
    // A path that would colour the terminal is shown with its control characters as "?".
    list["files"][1]["path"] = "../x\x1b[31m";
    server.route("/files/oyun.cfg", Reply::withStatus(404, "Not Found"));
    // Needed again, because the list changed after it was first published.
    publishList();
    const auto bad = runPublish({"check", server.url("")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.out.find("unreachable: oyun.cfg: "), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("refused-path: ../x?[31m: "), std::string::npos) << bad.out;
    // The escape byte must not appear anywhere in the output, not only in the line that shows the
    // path.
    EXPECT_EQ(bad.out.find('\x1b'), std::string::npos);
    EXPECT_NE(bad.out.find("duplicate-path             1"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("total                      4"), std::string::npos) << bad.out;

    const auto json = runPublish({"check", server.url(""), "--json"});
    EXPECT_EQ(json.exitCode, 1);
    const auto document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document["findings"].size(), 4u);
    EXPECT_EQ(document["counts"]["unreachable"], 2);
    EXPECT_EQ(document["counts"]["refused-path"], 1);
    EXPECT_EQ(document["counts"]["duplicate-path"], 1);
    // The refused path is entry 1 of the list, and its finding is expected in that same place.
    EXPECT_EQ(document["findings"][1]["kind"], "refused-path");
}

// Takes the program through the whole chain of making keys, signing a list and checking the served
// pair. keygen with the name "k" leaves the "k.key" that signs and the "k.pub" that verifies.
TEST_F(ServerCheckTest, ProgramVerifiesWithAPublicKeyFile)
{
    const auto made = runPublish({"keygen", "k"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    writeFile("filelist.json", list.dump());
    const auto signedList = runPublish({"sign", "filelist.json", "--key", "k.key"});
    ASSERT_EQ(signedList.exitCode, 0) << signedList.err;
    // Served from the files on disk, so the check sees exactly the bytes that were signed.
    server.route("/filelist.json", Reply::text(test::readFile("filelist.json")));
    server.route("/filelist.json.sig", Reply::text(test::readFile("filelist.json.sig")));

    const auto run = runPublish({"check", server.url("/"), "--public-key", "k.pub"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;

    // A line end added after signing leaves the JSON the same but changes the bytes, so the old
    // signature no longer fits.
    server.route("/filelist.json", Reply::text(test::readFile("filelist.json") + "\n"));
    const auto tampered = runPublish({"check", server.url("/"), "--public-key", "k.pub"});
    EXPECT_EQ(tampered.exitCode, 1);
    EXPECT_NE(tampered.out.find("bad-signature: filelist.json.sig: filelist imzası geçersiz"),
              std::string::npos)
        << tampered.out;
}

} // namespace
} // namespace vorn
