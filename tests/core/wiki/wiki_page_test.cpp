/*
 * Checks how wiki text is cut into lines, searched, and scanned for a picture name, and how that
 * name then becomes a download address and two local file names. Line indexes tie the page's
 * methods together: they count from 0, and filter returns the same indexes that line and
 * pictureName take. Most tests walk a table of cases, with a trace on each row so that a failure
 * names its input. Bytes outside ASCII are written as escapes, which lets the tables hold UTF-8 as
 * well as bytes that are not valid UTF-8.
 */
#include "core/wiki/wiki_page.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wiki_page_lines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vorn {
namespace {

using test::linesOf;

// A text with n line feeds has n + 1 lines, so the empty text is one empty line and a closing line
// feed adds an empty line at the end. A carriage return stays on its line, and bytes that are not
// valid UTF-8 pass through unchanged.
TEST(WikiPage, SplitsAtEveryLineFeed)
{
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"", {""}},
        {"tek", {"tek"}},
        {"bir\niki", {"bir", "iki"}},
        {"bir\niki\n", {"bir", "iki", ""}},
        {"bir\r\niki\r\n", {"bir\r", "iki\r", ""}},
        {"\n\n", {"", "", ""}},
        {"yaln\xFDz\n\xC3", {"yaln\xFDz", "\xC3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const WikiPage page(c.text);
        EXPECT_EQ(linesOf(page), c.lines);
    }
}

// A name in "![...]" may hold spaces and any letters, while a bare name takes a smaller set of
// characters. That is why the bare "İstanbul_1.jpg" yields "stanbul_1.jpg": the match can begin
// only after the two bytes of the İ. The match that starts first wins, whichever form it has, and
// an unclosed bracket is read as a bare name. The ending must be ".jpg" in lower case.
TEST(WikiPage, PictureNameIsTheFirstMatch)
{
    struct Case {
        std::string line;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"Harita: ![harita.jpg]", "harita.jpg"},
        {"![Yeni Harita.jpg]", "Yeni Harita.jpg"},
        {"kale.jpg ve ![harita.jpg]", "kale.jpg"},
        {"![harita.jpg] ve kale.jpg", "harita.jpg"},
        {"resim.JPG", ""},
        {"resim.jpeg", ""},
        {"resim.jpg.bak", "resim.jpg"},
        {"![a.jpg b.jpg]", "a.jpg b.jpg"},
        {"![.jpg]", ""},
        {"![resim.jpg", "resim.jpg"},
        {"\xC3\xA7.jpg", ""},
        {"\xC4\xB0stanbul_1.jpg", "stanbul_1.jpg"},
        {"![k\xC3\xB6pr\xC3\xBC.jpg]", "k\xC3\xB6pr\xC3\xBC.jpg"},
        {"![k\xFE"
         "le.jpg]",
         "k\xFE"
         "le.jpg"},
        {"![../../evil.jpg]", "../../evil.jpg"},
        {"sade metin", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(pictureNameOf(c.line), c.name);
        EXPECT_EQ(WikiPage(c.line).pictureName(0), c.name);
    }
}

TEST(WikiPage, AddressesNeverDoubleTheSlash)
{
    for (const std::string base : {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"}) {
        SCOPED_TRACE(base);
        EXPECT_EQ(wikiURL(base), "http://127.0.0.1:8080/wiki.txt");
        EXPECT_EQ(wikiPictureURL(base, "harita.jpg"), "http://127.0.0.1:8080/resimler/harita.jpg");
        EXPECT_EQ(wikiPictureURL(base, "Yeni Harita.jpg"),
                  "http://127.0.0.1:8080/resimler/Yeni%20Harita.jpg");
    }
    // A path in the base address is kept, and the file name is added behind it.
    EXPECT_EQ(wikiURL("http://h/oyun/"), "http://h/oyun/wiki.txt");
}

TEST(WikiPage, PathSegmentEscapingKeepsOnlyItsSet)
{
    const std::string kept =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~$&+:=@";
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int b = 0; b < 256; ++b) {
        // Building the string with an explicit length keeps byte 0 as a string of one character.
        const std::string byte(1, static_cast<char>(b));
        SCOPED_TRACE(b);
        if (kept.find(byte) != std::string::npos) {
            EXPECT_EQ(escapePathSegment(byte), byte);
        } else {
            // Room for the percent sign, two hex digits and the closing null: byte 10 gives "%0A".
            char expected[4];
            std::snprintf(expected, sizeof expected, "%%%02X", b);
            EXPECT_EQ(escapePathSegment(byte), expected);
        }
    }
    struct Case {
        std::string segment;
        std::string escaped;
    };
    // Escaping goes byte by byte, so ö (C3 B6) becomes "%C3%B6". The slash is escaped to keep a
    // name within one segment, and the percent sign so that "100%" cannot be read as the start of
    // an escape.
    const std::vector<Case> cases = {
        {"Yeni Harita.jpg", "Yeni%20Harita.jpg"},
        {"a/b;c,d?e.jpg", "a%2Fb%3Bc%2Cd%3Fe.jpg"},
        {"k\xC3\xB6pr\xC3\xBC.jpg", "k%C3%B6pr%C3%BC.jpg"},
        {"../x.jpg", "..%2Fx.jpg"},
        {"100%.jpg", "100%25.jpg"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segment);
        EXPECT_EQ(escapePathSegment(c.segment), c.escaped);
    }
}

class WikiPictureFiles : public test::TempDirTest {};

TEST_F(WikiPictureFiles, NamesStayPlainFilesOfTheWorkingDirectory)
{
    struct Case {
        std::string imageName;
        std::string wikiFile;
    };
    // Separators, control characters, dots and bytes that are not valid UTF-8 each turn into one
    // underscore, then ".jpg" is appended. So "../../evil.jpg" gives six underscores for "../../",
    // then "evil_jpg", then the ending. Spaces and letters such as ö stay.
    const std::vector<Case> cases = {
        {"harita.jpg", "temp_wiki_harita_jpg.jpg"},
        {"Yeni Harita.jpg", "temp_wiki_Yeni Harita_jpg.jpg"},
        {"k\xC3\xB6pr\xC3\xBC.jpg", "temp_wiki_k\xC3\xB6pr\xC3\xBC_jpg.jpg"},
        {"../../evil.jpg", "temp_wiki_______evil_jpg.jpg"},
        {"/etc/passwd.jpg", "temp_wiki__etc_passwd_jpg.jpg"},
        {"..\\..\\evil.jpg", "temp_wiki_______evil_jpg.jpg"},
        {"C:evil.jpg", "temp_wiki_C_evil_jpg.jpg"},
        {std::string("a\0b.jpg", 7), "temp_wiki_a_b_jpg.jpg"},
        {"k\xFE"
         "le.jpg",
         "temp_wiki_k_le_jpg.jpg"},
        {"a\tb*?<>|\".jpg", "temp_wiki_a_b_______jpg.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wikiFile);
        const std::string wikiFile = wikiPictureFileName(c.imageName);
        EXPECT_EQ(wikiFile, c.wikiFile);
        // The prefix "temp_wiki_" is 10 characters long; both file names share all that follows
        // it.
        EXPECT_EQ(viewerPictureFileName(c.imageName), "temp_img_" + c.wikiFile.substr(10));

        // Going through u8string makes the path read the bytes as UTF-8 on Windows too, where a
        // plain string would be read in the system's code page.
        const std::filesystem::path path(std::u8string(wikiFile.begin(), wikiFile.end()));
        EXPECT_FALSE(path.has_parent_path());
        test::writeFile(path, "x");
        EXPECT_TRUE(std::filesystem::is_regular_file(dir() / path));
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir())) {
        ++entries;
    }
    EXPECT_EQ(entries, 9U); // two names above fold onto the same file
}

TEST(WikiPage, SearchWordsSplitAtUnicodeWhiteSpace)
{
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    // Literals are split after an escape where the next letter is a hex digit, as in "\x83" before
    // "b"; joined, the letter would become part of the escape.
    const std::vector<Case> cases = {
        {"", {}},
        {"   ", {}},
        {" \t\xC2\xA0\xE3\x80\x80\xE2\x80\xA8", {}},
        {"kale harita", {"kale", "harita"}},
        {"  KALE \t ", {"kale"}},
        {"a\xE2\x80\x83"
         "b\xC2\x85"
         "c",
         {"a", "b", "c"}},
        {"\xC4\xB0stanbul", {"istanbul"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(searchWords(c.text), c.words);
    }
}

TEST(WikiPage, FilterFindsAnyWord)
{
    const WikiPage page("Kale surlar\xC4\xB1\n"
                        "kale kap\xC4\xB1s\xC4\xB1\n"
                        "Harita: ![harita.jpg]\n"
                        "\xC4\xB0stanbul\n"
                        "I\xC5\x9EIK\n"
                        "ba\xC5\x9Fka");
    struct Case {
        std::string search;
        std::vector<std::size_t> shown;
    };
    const std::vector<Case> cases = {
        {"", {0, 1, 2, 3, 4, 5}},
        {"   ", {0, 1, 2, 3, 4, 5}},
        {"kale harita", {0, 1, 2}},
        {"KALE", {0, 1}},
        {"istanbul", {3}},
        {"\xC4\xB1\xC5\x9F\xC4\xB1k", {}}, // ışık
        {"i\xC5\x9Fik", {4}},              // işik
        {"harita", {2}},
        {" kap\xC4\xB1 ", {1}},
        {"yok", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        EXPECT_EQ(page.filter(c.search), c.shown);
    }
}

TEST(WikiPage, LongLinesAndLongPages)
{
    std::string longLine(1 << 20, 'a');
    longLine += " kale.jpg";
    const WikiPage one(longLine);
    ASSERT_EQ(one.lineCount(), 1U);
    EXPECT_EQ(one.pictureName(0), "kale.jpg");
    // Each position in the run of a's matches up to three letters, but no b follows, so the search
    // has to get through the whole line before it fails.
    EXPECT_EQ(one.filter("AAAB").size(), 0U);
    EXPECT_EQ(one.filter("aaa").size(), 1U);

    std::string many;
    for (int i = 0; i < 100000; ++i) {
        many += "sat\xC4\xB1r " + std::to_string(i) + "\n";
    }
    const WikiPage page(many);
    // Each of the 100000 rounds ends in a line feed, and the empty line after the last one makes
    // 100001.
    ASSERT_EQ(page.lineCount(), 100001U);
    EXPECT_EQ(page.line(99999), "sat\xC4\xB1r 99999");
    EXPECT_EQ(page.filter("99999"), (std::vector<std::size_t>{99999}));
}

} // namespace
} // namespace vorn
