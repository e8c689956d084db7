/*
 * Tests the path checks that decide whether a relative path may be used under the working
 * directory. One table feeds spellings through both the free function and a reused `PathGuard`,
 * which must agree on the cleaned text or on refusal. A second table checks the fault reported for
 * a single name, and a third builds real links on disk to see where a path ends up once they are
 * resolved. The Windows naming rules are expected on every platform, while the link test runs only
 * where links can be made.
 */
#include "core/platform/paths.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// The guard looks at the files too, so every case runs in a fresh folder.
class PathsInsideWorkingDir : public test::TempDirTest {};

TEST_F(PathsInsideWorkingDir, Cases)
{
    // An empty `cleaned` means the path must be refused. `path` is a view with its own length, so
    // the entry with a zero byte in the middle reaches the check whole instead of ending at that
    // byte.
    struct Case {
        std::string_view path;
        std::optional<std::string> cleaned;
    };
    // Both slashes separate elements and the result uses "/". A ".." cancels the element before
    // it: "data\..\old.dll" leaves "old.dll", while "data\..\..\outside.txt" has one step too many
    // and is refused. A path that cancels out to nothing, such as "a/..", is refused as well. The
    // literal "a\x01" "b" is split because a hex escape takes every hex digit that follows, so
    // joined it would be the single byte 0x1b.
    const Case cases[] = {
        {"old.dll", "old.dll"},
        {"data\\x.pak", "data/x.pak"},
        {"data/./sub//x.pak", "data/sub/x.pak"},
        {"data\\..\\old.dll", "old.dll"},
        {"a/b/../../c", "c"},
        {"dir/", "dir"},
        {"..", std::nullopt},
        {"../outside.txt", std::nullopt},
        {"data\\..\\..\\outside.txt", std::nullopt},
        {"a/../../b", std::nullopt},
        {".", std::nullopt},
        {"a/..", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"\\Windows\\win.ini", std::nullopt},
        {"C:\\Windows\\win.ini", std::nullopt},
        {"c:relative.txt", std::nullopt},
        {"\\\\server\\share\\file", std::nullopt},
        {"//server/share/file", std::nullopt},
        {"\\\\?\\C:\\file", std::nullopt},
        {std::string_view("a\0b", 3), std::nullopt},
        {"", std::nullopt},
        // Judged after cleaning.
        {"a/../C:/b", std::nullopt},
        {"a\\..\\c:\\b", std::nullopt},
        {"a/./../C:", std::nullopt},
        // Data streams.
        {"file.txt:stream", std::nullopt},
        {"data/x.pak::$DATA", std::nullopt},
        {"data/:x", std::nullopt},
        {":x", std::nullopt},
        // Devices, in any element, any letter case, with any extension and trailing dots or
        // spaces.
        {"CON", std::nullopt},
        {"con", std::nullopt},
        {"Prn.txt", std::nullopt},
        {"aux.tar.gz", std::nullopt},
        {"data/NUL", std::nullopt},
        {"data/nul/x.pak", std::nullopt},
        {"COM1", std::nullopt},
        {"com9.log", std::nullopt},
        {"LPT1", std::nullopt},
        {"data/lPt9.dat", std::nullopt},
        {"CON.", std::nullopt},
        {"nul ", std::nullopt},
        {"Aux. .", std::nullopt},
        {"nul .txt", std::nullopt},
        {"COM3 . ", std::nullopt},
        {"com\xC2\xB9", std::nullopt},
        {"LPT\xC2\xB3.txt", std::nullopt},
        // Only dots and spaces: Windows drops them all or makes a step upwards.
        {"...", std::nullopt},
        {"a/.. /b", std::nullopt},
        {"a/ ", std::nullopt},
        // Characters Windows does not allow in a name, in any element.
        {"q?m", std::nullopt},
        {"a*b.pak", std::nullopt},
        {"a<b", std::nullopt},
        {"a>b", std::nullopt},
        {"say \"hi\".txt", std::nullopt},
        {"a|b", std::nullopt},
        {"data?/x.pak", std::nullopt},
        {"data/x.pak?v=2", std::nullopt},
        // Control characters, bytes 1 to 31.
        {"a\x01"
         "b",
         std::nullopt},
        {"tab\there", std::nullopt},
        {"data/line\nbreak.txt", std::nullopt},
        {"x\x1f", std::nullopt},
        {"\x1b[31m", std::nullopt},
        // A final dot or space, which Windows drops: "x." and "x" would be one file.
        {"x.", std::nullopt},
        {"x ", std::nullopt},
        {"x. ", std::nullopt},
        {"data./x.pak", std::nullopt},
        {"data /x.pak", std::nullopt},
        {"a./b", std::nullopt},
        {"data\\x.pak.", std::nullopt},
        // Names that only resemble devices are ordinary.
        {"CONSOLE.txt", "CONSOLE.txt"},
        {"icon.png", "icon.png"},
        {"a.con", "a.con"},
        {"data/com.pak", "data/com.pak"},
        {"com10.txt", "com10.txt"},
        {"COM0", "COM0"},
        {"lpt", "lpt"},
        {"nul_file", "nul_file"},
        {"aux2.txt", "aux2.txt"},
        {"xnul", "xnul"},
        {"\xC3\xB6yun.exe", "\xC3\xB6yun.exe"},
        {".hidden", ".hidden"},
        {"a.b.c", "a.b.c"},
        {" leading space.txt", " leading space.txt"},
        {"del\x7f.txt", "del\x7f.txt"},
        {"a#b%c&d'e+f,g;h=i@j[k]l^m`n{o}p~q!r$s(t)u", "a#b%c&d'e+f,g;h=i@j[k]l^m`n{o}p~q!r$s(t)u"},
        // The element with the final dot is gone after cleaning.
        {"a./../b", "b"},
    };
    // One guard for all, as the pass holds one for a whole list.
    PathGuard guard;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        EXPECT_EQ(cleanPathInsideWorkingDir(c.path), c.cleaned);
        // The same guard has already seen all earlier paths, so anything it remembers from them
        // must not change this answer.
        EXPECT_EQ(guard.clean(c.path), c.cleaned);
    }
}

// Takes one element, not a path, and needs no files, so it runs without the fixture.
TEST(WindowsNameFault, Cases)
{
    struct Case {
        std::string_view element;
        NameFault fault;
    };
    // Several names break two rules and so fix which fault is reported. "x:s?" gives Colon, not
    // ReservedCharacter; ". " gives OnlyDotsAndSpaces and "Com1 ." gives Device, both ahead of
    // TrailingDotOrSpace, which also yields to reserved and control characters.
    const Case cases[] = {
        {"x.pak", NameFault::None},
        {".hidden", NameFault::None},
        {" x", NameFault::None},
        {"\xC5\x9F"
         "ark\xC4\xB1",
         NameFault::None},
        {"C:", NameFault::Colon},
        {"x:s?", NameFault::Colon},
        {"..", NameFault::OnlyDotsAndSpaces},
        {". ", NameFault::OnlyDotsAndSpaces},
        {"nul.txt", NameFault::Device},
        {"Com1 .", NameFault::Device},
        {"q?m", NameFault::ReservedCharacter},
        {"a|b.", NameFault::ReservedCharacter},
        {"\"", NameFault::ReservedCharacter},
        {"a\x01", NameFault::ControlCharacter},
        {"\x1f.", NameFault::ControlCharacter},
        {"x.", NameFault::TrailingDotOrSpace},
        {"x ", NameFault::TrailingDotOrSpace},
        {"x\x7f", NameFault::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.element));
        EXPECT_EQ(windowsNameFault(c.element), c.fault);
    }
}

TEST_F(PathsInsideWorkingDir, LinksMustStayInside)
{
#ifdef _WIN32
    // Returns from the test at once, so none of the setup below runs on Windows.
    GTEST_SKIP() << test::noSymbolicLinks;
#endif
    // Working directory "game" beside "outside".
    test::writeFile("outside/secret.txt", "x");
    fs::create_directory("game");
    // Relative paths from here on start in "game". "outside" had to be written before this step to
    // end up beside it rather than in it.
    fs::current_path("game");
    test::writeFile("real/in.txt", "x");
    // An absolute target, whereas "outfile" below reaches the same folder by a relative one, so
    // both kinds of link are covered.
    fs::create_directory_symlink(fs::absolute("../outside"), "out");
    fs::create_symlink("../outside/secret.txt", "outfile");
    fs::create_directory_symlink("real", "in");
    fs::create_symlink("real/in.txt", "infile");
    // The target does not exist and would lie outside, so following it must fail even though there
    // is nothing to open.
    fs::create_symlink("../nowhere", "dangling");
    fs::create_symlink("loop", "loop");
    // A link's target is read from the folder holding the link: ".." from "real" is "game" itself,
    // still inside, while "../.." in the next link is the parent of "game".
    fs::create_directory_symlink("..", "real/up");
    fs::create_directory_symlink("../..", "real/upup");

    struct Case {
        std::string_view path;
        bool followed; // allowed when a link in the last element is followed
        bool kept;     // allowed when it is left alone
    };
    // Links before the last element are followed in both modes, so "out/secret.txt" is refused
    // twice, but "out" alone passes when kept, since the link itself lies inside. Elements that do
    // not exist yet are no reason to refuse: "new/file.txt" passes.
    const Case cases[] = {
        {"out/secret.txt", false, false},
        {"out/new/new.txt", false, false},
        {"real/../out/x", false, false},
        {"out", false, true},
        {"outfile", false, true},
        {"real/upup/outside/secret.txt", false, false},
        {"real/upup", false, true},
        {"dangling", false, true},
        {"dangling/x", false, false},
        {"loop", false, true},
        {"loop/x", false, false},
        {"in/in.txt", true, true},
        {"in/new/deeper.txt", true, true},
        {"in", true, true},
        {"infile", true, true},
        {"real/up/real/in.txt", true, true},
        {"real/up", true, true},
        {"real/in.txt", true, true},
        {"new/file.txt", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        // Only acceptance is compared here; the cleaned text is covered by the first table.
        EXPECT_EQ(cleanPathInsideWorkingDir(c.path, FinalLink::Follow).has_value(), c.followed);
        EXPECT_EQ(cleanPathInsideWorkingDir(c.path, FinalLink::Keep).has_value(), c.kept);
    }
}

TEST(LastPathElement, Cases)
{
    struct Case {
        std::string_view path;
        std::string_view last;
    };
    // The result is whatever follows the last separator of either kind, so "skin\buttons/oyna.png"
    // gives "oyna.png". A path ending in a separator gives an empty name, not the folder before
    // it.
    const Case cases[] = {
        {"skin/buttons/oyna.png", "oyna.png"},
        {"skin\\buttons\\oyna.png", "oyna.png"},
        {"skin\\buttons/oyna.png", "oyna.png"},
        {"skin/buttons\\oyna.png", "oyna.png"},
        {"oyna.png", "oyna.png"},
        {"skin/", ""},
        {"/", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        EXPECT_EQ(lastPathElement(c.path), c.last);
    }
}

} // namespace
} // namespace vorn
