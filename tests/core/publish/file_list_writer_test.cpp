/*
 * Tests how a release folder becomes the JSON list that the launcher downloads: the encoding of
 * names into addresses, the walk that sorts entries into files, skipped and refused, and the
 * hashing of the files into a list. The fixture lays out a release with Turkish names and builds
 * its list in-process. The tests then parse that list back, run real update passes against a local
 * HTTP server, or compare it with what the vorn-publish program writes. The program tests also pin
 * exit status 0 for success, 1 for a release that cannot be listed and 2 for wrong use. Paths are
 * relative, so the results depend on the current directory.
 */
#include "core/platform/paths.h"
#include "core/publish/file_list_writer.h"
#include "core/updater/pass/update_pass.h"
#include "tests/core/publish/publish_program.h"
#include "tests/support/digest.h"
#include "tests/support/http_server.h"
#include "tests/support/launcher_test.h"
#include "tests/support/pass_statuses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::digestOf;
using test::HttpServer;
using test::readFile;
using test::runPublish;
using test::writeFile;

// Encoding goes byte by byte, not character by character: "ş" is the two UTF-8 bytes C5 9F and so
// becomes "%C5%9F". Letters, digits and "-._~" pass through, and hex digits come out in upper
// case.
TEST(PercentEncodingTest, EncodesEveryByteButUnreservedAscii)
{
    struct Case {
        std::string segment;
        std::string encoded;
    };
    // The NUL case gives its length, 5, because a string built from the bare literal would end at
    // the NUL and lose the "x". The case with 0x80 and 0xff shows that bytes which are not valid
    // UTF-8 are encoded like others instead of being rejected.
    const std::vector<Case> cases = {
        {"a.pak", "a.pak"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"Yeni Harita.jpg", "Yeni%20Harita.jpg"},
        {"ş", "%C5%9F"},
        {"ı", "%C4%B1"},
        {"İ", "%C4%B0"},
        {"ğ", "%C4%9F"},
        {"ü", "%C3%BC"},
        {"ö", "%C3%B6"},
        {"ç", "%C3%A7"},
        {"Şarkı Sözü.txt", "%C5%9Eark%C4%B1%20S%C3%B6z%C3%BC.txt"},
        {"a+b&c=d?e#f%g", "a%2Bb%26c%3Dd%3Fe%23f%25g"},
        {"(1)[2]{3}!$'*,;:@", "%281%29%5B2%5D%7B3%7D%21%24%27%2A%2C%3B%3A%40"},
        {"tab\tline\n", "tab%09line%0A"},
        {std::string("nul\0x", 5), "nul%00x"},
        {"\x7f\x80\xff", "%7F%80%FF"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segment);
        EXPECT_EQ(percentEncodeSegment(c.segment), c.encoded);
    }
}

TEST(PercentEncodingTest, FileURLJoinsBaseAndEncodedElements)
{
    struct Case {
        std::string base;
        std::string path;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"http://h/files", "a.pak", "http://h/files/a.pak"},
        {"http://h/files/", "a.pak", "http://h/files/a.pak"},
        {"https://h:8443/", "İstanbul haritası/Kız Kulesi.jpg",
         "https://h:8443/%C4%B0stanbul%20haritas%C4%B1/K%C4%B1z%20Kulesi.jpg"},
        {"http://h", "a/b/c d", "http://h/a/b/c%20d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fileURL(c.base, c.path), c.url);
    }
}

// Keeps the release's paths and contents in one place, so that a test can write them to disk, list
// them and later compare what came out with the same source.
class FileListWriterTest : public test::LauncherTest {
protected:
    // A release with Turkish names, blanks, nested folders, an empty file and a larger one.
    std::vector<std::pair<std::string, std::string>> releaseFiles() const
    {
        // The big file must stay last, since ProgramWritesTheSameBytesEveryRun takes it with
        // back(). At 3 * 1024 * 1024 + 7 = 3145735 bytes it is the one file large enough for a
        // chunk index. The entries are not in sorted order, which gives the sorting check
        // something to prove, and their number appears again in the expected text "hashed 9
        // files".
        return {
            {"şarkı.ogg", "şarkı"},
            {"Işık ve Gölge.txt", "ışık"},
            {"İstanbul haritası/Kız Kulesi.jpg", "kule"},
            {"data/ğüöç/ı.pak", "ı paketi"},
            {"data/ğüöç/İĞÜŞÖÇ.pak", "büyük harfler"},
            {"a b/c d/e f.txt", "blanks"},
            {"boş değil.dat", "x"},
            {"boş.dat", ""},
            {"büyük/parça.bin", std::string(std::size_t{3} * 1024 * 1024 + 7, 'x')},
        };
    }

    void makeRelease(const fs::path& root)
    {
        for (const auto& [path, content] : releaseFiles()) {
            writeFile(root / path, content);
        }
    }

    // Walks and lists `root` in this process, as the reference for the program's output. When
    // `indexes` is given it receives the chunk indexes, keyed by file digest, and the entries name
    // them; with null the list has none. The checks are EXPECT and not ASSERT because ASSERT can
    // only be used in functions that return void.
    FileList listOf(const fs::path& root, const std::string& base, ChunkIndexes* indexes = nullptr)
    {
        auto folder = walkReleaseFolder(root);
        EXPECT_TRUE(folder.ok());
        EXPECT_TRUE(folder->refused.empty());
        auto list = listReleaseFolder(*folder, base, {}, indexes);
        EXPECT_TRUE(list.ok());
        // A failed listing becomes an empty list, so the caller's comparison with the nine files
        // fails as well instead of reading a result that is not there.
        return list.ok() ? *list : FileList{};
    }
};

// A round trip through the launcher's own parser: what the writer puts out must be read back with
// nothing lost, renamed or altered on the way.
TEST_F(FileListWriterTest, ListOfTurkishNamesReadsBackCleanAndRight)
{
    makeRelease("release");
    const std::string json = fileListJSON(listOf("release", "http://h/oyun"));

    auto list = parseFileList(json);
    ASSERT_TRUE(list.ok()) << list.error().text;
    const auto expected = releaseFiles();
    // The count comes first because the loop below runs over the parsed entries only; a file
    // missing from the list would otherwise go unnoticed.
    ASSERT_EQ(list->Files.size(), expected.size());
    std::vector<std::string> paths;
    for (const FileEntry& entry : list->Files) {
        SCOPED_TRACE(entry.Path);
        paths.emplace_back(entry.Path);
        // A path that comes back unchanged from the cleaning is one the launcher takes as written.
        // If cleaning altered it, the file would be installed under another name than the list
        // shows.
        EXPECT_EQ(cleanPathInsideWorkingDir(entry.Path), entry.Path);
        EXPECT_EQ(entry.Name, lastPathElement(entry.Path));
        EXPECT_EQ(entry.URL, fileURL("http://h/oyun", entry.Path));
        // Digest and size are taken from the file on disk again, so an entry that was paired with
        // another file's values would show here.
        EXPECT_EQ(entry.SHA256, digestOf(readFile(fs::path("release") / entry.Path)));
        EXPECT_EQ(entry.Size, fs::file_size(fs::path("release") / entry.Path));
    }
    // The order is by bytes, not by the Turkish alphabet: "Işık ve Gölge.txt" starts with the
    // ASCII letter I (0x49) and comes first, "şarkı.ogg" starts with 0xC5 and comes last.
    // Directory iteration has no set order, so the list has to be sorted to be repeatable.
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    EXPECT_TRUE(json.ends_with("}\n"));
    EXPECT_EQ(fileListJSON(listOf("release", "http://h/oyun")), json);
}

// Joins both ends: the list made here drives two real update passes. The first has to fetch the
// files, the second has to recognise them on disk and fetch none.
TEST_F(FileListWriterTest, LauncherPassDownloadsTheListedFilesThenFindsThemCurrent)
{
    HttpServer server;
    makeRelease("release");
    auto folder = walkReleaseFolder("release");
    ASSERT_TRUE(folder.ok());
    for (const ReleaseFile& file : folder->files) {
        // The route is the encoded path, since that is what arrives in the request. fileURL also
        // works on a bare path as base, which keeps the routes and the listed addresses built by
        // the same function.
        server.route(fileURL("/files", file.path), HttpServer::Reply::text(readFile(file.source)));
    }
    auto list = listReleaseFolder(*folder, server.url("/files"));
    ASSERT_TRUE(list.ok()) << list.error().text;
    server.route("/filelist.json", HttpServer::Reply::text(fileListJSON(*list)));
    configure(
        [&](LauncherConfig& config) { config.Server.FilelistURL = server.url("/filelist.json"); });
    fs::create_directory("game");
    // The pass installs into the current directory, so it gets an empty one beside "release". From
    // here on relative paths resolve inside "game"; what is needed from "release" has to be read
    // before this point.
    fs::current_path("game");

    std::vector<std::string> statuses;
    // Texts that announce a stage of the pass are dropped, which leaves the texts about single
    // files to be compared exactly.
    auto record = [&statuses](const std::string& text) {
        if (!test::isPassStageText(text)) {
            statuses.push_back(text);
        }
    };
    const auto first = updateFiles({}, record);
    ASSERT_TRUE(first.ok()) << first.error().text;
    // Covers the empty file and the one of 3 MiB too: both must exist with their exact content
    // after the first pass.
    for (const auto& [path, content] : releaseFiles()) {
        EXPECT_EQ(readFile(path), content) << path;
    }

    // Drops the first pass's texts, so that the comparison below sees the second pass alone.
    statuses.clear();
    const auto second = updateFiles({}, record);
    ASSERT_TRUE(second.ok()) << second.error().text;
    // Two texts are expected for each file, in list order: that it is being checked, then that it
    // is current. Nine files give eighteen texts, and a text about a download among them would
    // fail the comparison.
    std::vector<std::string> expected;
    for (const FileEntry& entry : list->Files) {
        expected.push_back("Kontrol ediliyor: " + std::string(entry.Name));
        expected.push_back("Güncel: " + std::string(entry.Name));
    }
    EXPECT_EQ(statuses, expected);
    for (const FileEntry& entry : list->Files) {
        // The server counts over both passes, so 1 means the file was fetched in a single request
        // by the first pass and not asked for again by the second.
        EXPECT_EQ(server.requestCount(fileURL("/files", entry.Path)), 1) << entry.Path;
    }
}

// Sorts one awkward folder into the walk's three results. Skipped entries are left out of the
// list, while refused ones are those the launcher could not keep under that name. The walk itself
// succeeds even when it refuses something.
TEST_F(FileListWriterTest, LinksAndServerFilesArePassedOverAndBadPathsRefused)
{
    writeFile("outside.txt", "secret");
    writeFile("release/in.txt", "in");
    // The list, the removal list and the index folder are the publisher's own only at the top of
    // the release. The same names below "sub" belong to the game and are listed.
    writeFile("release/filelist.json", "{}");
    writeFile("release/delete.txt", "");
    writeFile("release/sub/filelist.json", "a game file of that name");
    writeFile("release/vorn-chunks/0.vci", "an index");
    writeFile("release/sub/vorn-chunks/0.vci", "a game file of that name");
    // A relative link target is resolved from the folder that holds the link, so this one leads to
    // the file beside "release". It is skipped, because listing it would publish content from
    // outside the release.
    fs::create_symlink("../outside.txt", "release/out-link.txt");
    fs::create_symlink(fs::absolute("outside.txt"), "release/sub/abs-link.txt");
    // A link to a file inside the release is listed as a file under the link's own name.
    fs::create_symlink("in.txt", "release/in-link.txt");
    // Leads from "sub" back to the release folder itself. Following it would walk the same folders
    // again and again.
    fs::create_symlink("..", "release/sub/up");
    fs::create_symlink("missing", "release/broken");
    // On Linux this is one file name with a backslash in it, whereas Windows takes the backslash
    // as a separator. The two after it are a folder name that reads as a drive and a name that is
    // not valid UTF-8, which JSON text cannot carry.
    writeFile("release/back\\slash.txt", "");
    writeFile("release/C:/drive.txt", "");
    writeFile("release/\xff.txt", "");
    writeFile("release/sub/empty", "");

    auto folder = walkReleaseFolder("release");
    ASSERT_TRUE(folder.ok()) << folder.error().text;

    std::vector<std::string> paths;
    for (const ReleaseFile& file : folder->files) {
        paths.push_back(file.path);
    }
    // "in-link.txt" stands before "in.txt" because "-" (0x2D) sorts before "." (0x2E).
    EXPECT_EQ(paths, (std::vector<std::string>{"in-link.txt", "in.txt", "sub/empty",
                                               "sub/filelist.json", "sub/vorn-chunks/0.vci"}));
    // Keeps the part of each message before its first colon, which leaves the reasons free to
    // change. A path with a colon is cut there too: the message on "C:/drive.txt" shortens to "C".
    auto begins = [](const std::vector<std::string>& texts) {
        std::vector<std::string> heads;
        heads.reserve(texts.size());
        for (const std::string& text : texts) {
            heads.push_back(text.substr(0, text.find(':')));
        }
        return heads;
    };
    // "vorn-chunks" appears once, as a folder: it is passed over whole and the index inside it
    // gets no message of its own.
    EXPECT_EQ(begins(folder->skipped),
              (std::vector<std::string>{"broken", "delete.txt", "filelist.json", "out-link.txt",
                                        "sub/abs-link.txt", "sub/up", "vorn-chunks"}));
    EXPECT_EQ(begins(folder->refused),
              (std::vector<std::string>{"C", "back\\slash.txt", "\xff.txt"}));
}

// Runs the program three times on one release, with its output going to a file, into the release
// itself and to standard output. The later runs find the earlier runs' list and indexes in the
// folder, and these must not change the result.
TEST_F(FileListWriterTest, ProgramWritesTheSameBytesEveryRun)
{
    makeRelease("release");
    const auto first = runPublish({"list", "release", "--base-url", "http://h/", "-o", "a.json"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string big = digestOf(releaseFiles().back().second);
    // Read right after the first run, so that the check further down can tell whether the later
    // runs left the index as it was.
    const std::string index = readFile("release/vorn-chunks/" + big + ".vci");
    const auto second =
        runPublish({"list", "release", "--base-url", "http://h/", "-o", "release/filelist.json"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    const auto third = runPublish({"list", "release", "--base-url", "http://h/"});
    ASSERT_EQ(third.exitCode, 0) << third.err;

    // The one file of 1 MiB or more has an index, named by its digest and by its entry.
    ChunkIndexes indexes;
    // The program's output is held against the list built in-process, which also fills `indexes`
    // for the checks that follow.
    EXPECT_EQ(readFile("a.json"), fileListJSON(listOf("release", "http://h/", &indexes)));
    ASSERT_EQ(indexes.size(), 1U);
    EXPECT_EQ(indexes.begin()->first, big);
    EXPECT_EQ(indexes.begin()->second, index);
    EXPECT_EQ(readFile("release/vorn-chunks/" + big + ".vci"), index);
    // A default-constructed directory iterator is the end, so this counts the entries of the
    // folder: one index and no leftover beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator("release/vorn-chunks"), {}), 1);
    EXPECT_NE(readFile("a.json").find("\"chunk_index\": \"http://h/vorn-chunks/" + big + ".vci\""),
              std::string::npos);
    EXPECT_EQ(readFile("release/filelist.json"), readFile("a.json"));
    EXPECT_EQ(third.out, readFile("a.json"));
    EXPECT_NE(first.err.find("hashed 9 files"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("chunk indexes: 1 in release/vorn-chunks (1 new)"), std::string::npos)
        << first.err;
    // The index of the unchanged big file was already there, so the second run reports none as
    // new.
    EXPECT_NE(second.err.find("(0 new)"), std::string::npos) << second.err;

    // Without indexes the list is the one the launcher always read.
    fs::remove_all("release/vorn-chunks");
    // The index folder was removed just before, so its absence after this run shows that the
    // option keeps the program from creating it.
    const auto plain =
        runPublish({"list", "release", "--base-url", "http://h/", "--no-chunk-index"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out, fileListJSON(listOf("release", "http://h/")));
    EXPECT_EQ(plain.out.find("chunk_index"), std::string::npos);
    EXPECT_FALSE(fs::exists("release/vorn-chunks"));
}

// The mirrors given are written into the list in their order, and read back as the launcher
// reads them; without one the list is as before.
TEST_F(FileListWriterTest, ProgramWritesTheMirrorsIntoTheList)
{
    writeFile("release/a.txt", "a");
    const auto run =
        runPublish({"list", "release", "--base-url", "http://h/r", "--mirror",
                    "https://cdn.example/r/", "--mirror", "http://m2/copy", "--no-chunk-index"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto list = parseFileList(run.out);
    ASSERT_TRUE(list.ok()) << list.error().text;
    EXPECT_EQ(list->Servers.BaseURL, "http://h/r");
    // Mirrors are stored as given, one with a final slash and one without; the slash is evened out
    // only when an address is built from them.
    EXPECT_EQ(std::vector<std::string>(list->Servers.Mirrors.begin(), list->Servers.Mirrors.end()),
              (std::vector<std::string>{"https://cdn.example/r/", "http://m2/copy"}));
    ASSERT_EQ(list->Files.size(), 1U);
    EXPECT_EQ(sourcesOf(list->Servers, list->Files[0].URL),
              (std::vector<std::string>{"http://h/r/a.txt", "https://cdn.example/r/a.txt",
                                        "http://m2/copy/a.txt"}));
    // Writing the parsed list again must give the same bytes, so the parser loses neither the base
    // nor the mirrors.
    EXPECT_EQ(run.out, fileListJSON(*list));

    const auto plain =
        runPublish({"list", "release", "--base-url", "http://h/r", "--no-chunk-index"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    // The base is written only along with mirrors, so a list without them has neither key.
    EXPECT_EQ(plain.out.find("mirrors"), std::string::npos);
    EXPECT_EQ(plain.out.find("base_url"), std::string::npos);
}

// One refused path fails the whole run, although "ok.txt" could be listed: no partial list is left
// behind. The link is merely skipped with a message and would not have failed the run.
TEST_F(FileListWriterTest, ProgramRefusesAPathTheLauncherCannotKeep)
{
    writeFile("release/ok.txt", "ok");
    writeFile("release/C:/x.txt", "x");
    fs::create_symlink("../outside", "release/link");

    const auto run = runPublish({"list", "release", "--base-url", "http://h/", "-o", "l.json"});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("C:/x.txt"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("skipped: link"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists("l.json"));
}

// On Windows "x." and "x" are one file and "q?m" cannot be made; a file named like a staging file
// is deleted at the start of every pass and downloaded again. The list names each and is not
// written; names only like these are listed.
TEST_F(FileListWriterTest, ProgramRefusesNamesWindowsCannotHoldAndStagingNames)
{
    struct Case {
        std::string path;
        std::string says; // in the error; empty: listed
    };
    // The last five cases are near misses and must be listed: a reserved name below the top
    // folder, upper-case hex digits, a longer ending, 11 hex digits where the staging names have
    // 12, and a leading blank. They keep the refusal from growing to cover ordinary game files.
    const std::vector<Case> cases = {
        {"q?m.txt", "Windows cannot hold the name \"q?m.txt\": \"?\" is not allowed"},
        {"data/a*b.pak", "\"*\" is not allowed"},
        {"say \"hi\".txt", "\"\"\" is not allowed"},
        {"a<b>.txt", "\"<\" is not allowed"},
        {"a|b", "\"|\" is not allowed"},
        {"data?/x.pak", "Windows cannot hold the name \"data?\""},
        {"tab\there.txt", "Windows cannot hold the name \"tab?here.txt\": it holds a control"},
        {"x.", "it would be the same file as \"x\""},
        {"data./x.pak", "Windows drops the final dot or space of \"data.\""},
        {"harita. ", "it would be the same file as \"harita\""},
        {".vorn-0123456789ab.part", "named like the launcher's staging files"},
        {"data/.vorn-abcdef012345.resume", "named like the launcher's staging files"},
        {"bin/.vorn-abcdef012345.old", "named like the launcher's staging files"},
        {"data/.vorn-abcdef012345.patch", "named like the launcher's staging files"},
        {".vorn-digests", "a file the launcher keeps in the game folder for itself"},
        {".vorn-indexes", "a file the launcher keeps in the game folder for itself"},
        {".vorn-indexes.new", "a file the launcher keeps in the game folder for itself"},
        {".vorn-update.lock", "a file the launcher keeps in the game folder for itself"},
        {".vorn-release", "a file the launcher keeps in the game folder for itself"},
        {".vorn-launcher.handover", "a file the launcher keeps in the game folder for itself"},
        {".vorn-launcher.started", "a file the launcher keeps in the game folder for itself"},
        {".vorn-launcher.lock", "a file the launcher keeps in the game folder for itself"},
        {"data/.vorn-digests", ""},
        {".vorn-0123456789AB.part", ""},
        {".vorn-0123456789ab.partial", ""},
        {"data/.vorn-0123456789a.resume", ""},
        {" x.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Release and output are both cleared, so the presence of "l.json" after the run speaks
        // for this case alone.
        fs::remove_all("release");
        fs::remove("l.json");
        writeFile("release/ok.txt", "ok");
        // No file "x" stands beside "x." in that case: the name is refused for itself, not because
        // it clashes with another.
        writeFile(fs::path("release") / c.path, "content");

        const auto run = runPublish({"list", "release", "--base-url", "http://h/", "-o", "l.json"});

        if (c.says.empty()) {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_NE(readFile("l.json").find(c.path), std::string::npos);
            continue;
        }
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_FALSE(fs::exists("l.json"));
        // Control characters are shown as "?" in messages, so the expected path gets the same
        // change. The tab is the only one among the cases.
        std::string shown = c.path;
        std::replace(shown.begin(), shown.end(), '\t', '?');
        EXPECT_NE(run.err.find(shown + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

// A folder the walk cannot read would drop its files from the list, and `removals` would then
// have every player delete them. Both fail instead, as for a file that cannot be read.
TEST_F(FileListWriterTest, AFolderThatCannotBeReadFailsListAndRemovals)
{
    struct Case {
        std::string name;
        fs::perms mode;
    };
    // Without any permission the folder cannot be opened. With read but no search permission its
    // names can be listed, but nothing about the entries can be looked up, so the failure comes at
    // a later step of the walk.
    const std::vector<Case> cases = {
        {"no permission", fs::perms::none},
        {"its names readable, what they are not", fs::perms::owner_read},
    };
    // The old list names the file in the locked folder. If the walk just left that folder out,
    // `removals` would print this path as gone.
    writeFile("old.json", R"({"files":[{"path":"ok.txt"},{"path":"locked/sub/x.pak"}]})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("release");
        writeFile("release/ok.txt", "ok");
        writeFile("release/locked/sub/x.pak", "x");
        fs::permissions("release/locked", c.mode);

        std::optional<Result<ReleaseFolder>> walked;
        test::ProgramRun list;
        test::ProgramRun removals;
        // The work only collects results, and they are checked after it: an ASSERT inside the
        // lambda would leave the lambda and not the test.
        const bool bound = test::runBoundByFilePermissions([&] {
            walked.emplace(walkReleaseFolder("release"));
            list = runPublish({"list", "release", "--base-url", "http://h/", "-o", "l.json"});
            removals = runPublish({"removals", "old.json", "release"});
        });
        // Restored before anything below can end the test, since a locked folder could be neither
        // emptied by the next case nor cleaned up afterwards.
        fs::permissions("release/locked", fs::perms::owner_all);
        if (!bound) {
            GTEST_SKIP() << "root's capabilities to read any folder could not be dropped";
        }

        ASSERT_TRUE(walked.has_value());
        ASSERT_FALSE(walked->ok());
        EXPECT_NE(walked->error().text.find("locked"), std::string::npos) << walked->error().text;
        EXPECT_EQ(list.exitCode, 1);
        EXPECT_NE(list.err.find("cannot read the folder"), std::string::npos) << list.err;
        EXPECT_FALSE(fs::exists("l.json"));
        EXPECT_EQ(removals.exitCode, 1);
        // Standard output stays empty, so output redirected to a file holds no half-made removal
        // list.
        EXPECT_EQ(removals.out, "");
    }
}

// Wrong use gives 2 and a failure while doing the work gives 1: a missing --base-url is 2, while a
// well-formed call on a folder that does not exist is 1.
TEST(PublishProgramTest, HelpAndWrongUse)
{
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string inOutput; // expected in standard output (0) or standard error
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, "usage: vorn-publish COMMAND"},
        {{}, 2, "usage: vorn-publish COMMAND"},
        {{"publish"}, 2, "unknown command"},
        {{"list", "--help"}, 0, "usage: vorn-publish list DIR --base-url URL"},
        {{"removals", "--help"}, 0, "usage: vorn-publish removals OLD NEW"},
        {{"check", "--help"}, 0, "usage: vorn-publish check BASE_URL"},
        {{"keygen", "--help"}, 0, "usage: vorn-publish keygen NAME"},
        {{"sign", "--help"}, 0, "usage: vorn-publish sign LIST --key NAME.key"},
        {{"check-config", "--help"}, 0, "usage: vorn-publish check-config FILE"},
        {{"list", "."}, 2, "--base-url is required"},
        {{"list", ".", "--base-url"}, 2, "--base-url needs a value"},
        {{"list", ".", "--base-url", "u", "--bogus"}, 2, "unknown option --bogus"},
        {{"list", "a", "b", "--base-url", "u"}, 2, "give one folder"},
        {{"removals", "a"}, 2, "give OLD and NEW"},
        {{"check"}, 2, "give one BASE_URL"},
        {{"keygen"}, 2, "give one NAME"},
        {{"sign", "l.json"}, 2, "--key is required"},
        {{"check-config"}, 2, "give one FILE"},
        {{"list", "no-such-folder", "--base-url", "u"}, 1, "not a folder"},
        {{"list", ".", "--base-url", "http://a/", "--mirror", "ftp://b/"},
         2,
         "--mirror takes an http or https address: ftp://b/"},
        {{"list", ".", "--base-url", "http://a/", "--mirror"}, 2, "--mirror needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + std::to_string(c.args.size()));
        const auto run = runPublish(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // Help that was asked for goes to standard output. The same usage text goes to standard
        // error when the program is called without a command, so that it cannot end up in
        // redirected output.
        const std::string& text = c.exitCode == 0 ? run.out : run.err;
        EXPECT_NE(text.find(c.inOutput), std::string::npos) << run.out << run.err;
    }
}

} // namespace
} // namespace vorn
