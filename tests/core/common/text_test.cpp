#include "core/common/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vorn {
namespace {

// `at` is a byte offset, not a character index. A failed decode gives -1 with size 1 however long
// the broken sequence is, so a caller that advances by `size` moves on and can pick up the next
// valid character.
TEST(Text, DecodesOneCharacterOrOneBadByte)
{
    struct Case {
        std::string text;
        std::size_t at;
        std::int32_t codePoint;
        std::size_t size;
    };
    // In "\xC4\xB0" the lead byte gives 4 and the second 0x30, so the code point is 4 * 64 + 0x30
    // = 0x130. The NUL case uses the counting constructor, because a string made from the literal
    // "\0" would be empty.
    const std::vector<Case> cases = {
        {"A", 0, 'A', 1},
        {std::string(1, '\0'), 0, 0, 1},
        {"\xC4\xB0", 0, 0x130, 2},
        {"x\xE3\x80\x80", 1, 0x3000, 3},
        {"\xF0\x9F\x98\x80", 0, 0x1F600, 4},
        {"\xFF", 0, -1, 1},
        {"\x80", 0, -1, 1},             // continuation byte alone
        {"\xC4\xB0", 1, -1, 1},         // inside a character
        {"\xE2\x80", 0, -1, 1},         // cut short
        {"\xC0\xAF", 0, -1, 1},         // overlong "/"
        {"\xED\xA0\x80", 0, -1, 1},     // surrogate
        {"\xF4\x90\x80\x80", 0, -1, 1}, // beyond U+10FFFF
        {"\xE2\x80\xA8", 0, 0x2028, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(c.at));
        const Utf8Char decoded = decodeUtf8(c.text, c.at);
        EXPECT_EQ(decoded.codePoint, c.codePoint);
        EXPECT_EQ(decoded.size, c.size);
    }
}

TEST(Text, WhiteSpaceIsExactlyUnicodeWhiteSpace)
{
    // Written out rather than derived, so that a change in the Unicode tables shows up here.
    constexpr std::array<std::int32_t, 25> whiteSpace = {
        0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
        0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
        0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    // Walks the whole code space, surrogates included, and reports only mismatches, so a failure
    // names the code points that changed.
    for (std::int32_t c = 0; c <= 0x10FFFF; ++c) {
        const bool expected =
            std::find(whiteSpace.begin(), whiteSpace.end(), c) != whiteSpace.end();
        if (isWhiteSpace(c) != expected) {
            ADD_FAILURE() << "U+" << std::hex << c << " should " << (expected ? "" : "not ")
                          << "be white space";
        }
    }
    // -1 is what decodeUtf8 gives for a bad byte; it must not pass as white space, or trimming
    // would eat stray bytes.
    EXPECT_FALSE(isWhiteSpace(-1));
}

// Lengths are in bytes: U+00A0 counts 2 and U+3000 counts 3.
TEST(Text, SpaceLengthsAtBothEnds)
{
    struct Case {
        std::string text;
        std::size_t leading;
        std::size_t trailing;
    };
    // Looking from the end must find the same character borders as decoding from the start. In
    // "x\xE2\x80\x80\x80" the last byte belongs to no character, so the U+2000 before it is not
    // trailing; in "\xF0\xE2\x80\xA8" the bad first byte does not hide the U+2028 after it.
    const std::vector<Case> cases = {
        {"", 0, 0},
        {" ", 1, 1},
        {"\txy\r", 1, 1},
        {"\xC2\xA0x\xC2\xA0", 2, 2},         // U+00A0
        {"\xE2\x80\xA8x\xE2\x80\xA9", 3, 3}, // U+2028, U+2029
        {"\xE3\x80\x80x\xE3\x80\x80", 3, 3}, // U+3000
        {"\xC2\x85x\xC2\x85", 2, 2},         // U+0085
        {"\xE2\x80\x8Bx\xE2\x80\x8B", 0, 0}, // U+200B is not white space
        {"\xEF\xBB\xBFx\xEF\xBB\xBF", 0, 0}, // nor is U+FEFF
        {"\xA0x\xA0", 0, 0},                 // Latin-1 no-break space: not UTF-8
        {"\x85x\x85", 0, 0},                 // nor the Latin-1 next line
        {"\xC0\xA0x\xC0\xA0", 0, 0},         // overlong space
        {"\xE3\x80x\xE3\x80", 0, 0},         // U+3000 cut short
        {"x\xE2\x80\x80\x80", 0, 0},         // U+2000 and a stray byte
        {"\xF0\xE2\x80\xA8", 0, 3},          // a bad byte, then U+2028
        {"\xE2\x80\xA8\x80", 3, 0},          // U+2028, then a stray byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(leadingSpaceLength(c.text), c.leading);
        EXPECT_EQ(trailingSpaceLength(c.text), c.trailing);
    }
}

TEST(Text, TrimsRemoveEveryWhiteSpaceCharacter)
{
    struct Case {
        std::string text;
        std::string trimmed;
        std::string leftTrimmed;
    };
    // White space inside the text stays: " a b \r\n" becomes "a b", or "a b \r\n" when only the
    // left side is trimmed. Bad bytes stop a trim and are kept.
    const std::vector<Case> cases = {
        {"", "", ""},
        {" \t\r\n\v\f", "", ""},
        {" a b \r\n", "a b", "a b \r\n"},
        {"\xC2\xA0\xE3\x80\x80x y\xE2\x80\xA8\xC2\xA0", "x y", "x y\xE2\x80\xA8\xC2\xA0"},
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
        {" \xFF \xFE ", "\xFF \xFE", "\xFF \xFE "},
        {"\xF0\xE2\x80\xA8", "\xF0", "\xF0\xE2\x80\xA8"},
        {"x\xC2", "x\xC2", "x\xC2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trimSpace(c.text), c.trimmed);
        EXPECT_EQ(trimLeftSpace(c.text), c.leftTrimmed);
    }
}

TEST(Text, FieldsSplitAtRunsOfWhiteSpace)
{
    struct Case {
        std::string text;
        std::vector<std::string> fields;
    };
    // Runs of separators, also at the ends, give no empty fields. Some literals are split because
    // a hex escape takes every hex digit that follows: "\xA0b" would be read as one escape.
    const std::vector<Case> cases = {
        {"", {}},
        {" \t ", {}},
        {"-windowed", {"-windowed"}},
        {"  -w  800\t-h 600 ", {"-w", "800", "-h", "600"}},
        {"a\xC2\xA0"
         "b\xE3\x80\x80\xE2\x80\x83"
         "c",
         {"a", "b", "c"}},
        {"a\xE2\x80\x8B"
         "b",
         {"a\xE2\x80\x8B"
          "b"}},
        {"\xFF \xC3", {"\xFF", "\xC3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(splitFields(c.text), c.fields);
    }
}

TEST(Text, LowerCasingIsSimpleAndLanguageFree)
{
    struct Case {
        std::string text;
        std::string lower;
    };
    const std::vector<Case> cases = {
        {"KALE Kale", "kale kale"},
        {"I", "i"},
        {"\xC4\xB0", "i"},                                                        // İ
        {"\xC4\xB1", "\xC4\xB1"},                                                 // ı stays
        {"I\xC5\x9EIK", "i\xC5\x9Fik"},                                           // IŞIK → işik
        {"\xC3\x87\xC4\x9E\xC3\x96\xC3\x9C", "\xC3\xA7\xC4\x9F\xC3\xB6\xC3\xBC"}, // ÇĞÖÜ
        {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"}, // ΣΣ: no final-sigma rule
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(lowerCaseText(c.text), c.lower);
        // The capital Ö and N already in the target must survive: only the appended text is
        // lowered.
        std::string appended = "\xC3\x96N ";
        appendLowerCase(appended, c.text);
        EXPECT_EQ(appended, "\xC3\x96N " + c.lower);
    }
}

// Full folding may turn one character into several, unlike lower-casing: ß becomes "ss", and İ
// becomes i plus U+0307. Both sigma forms meet in σ.
TEST(Text, CaseFoldingIsFullAndKeepsBadBytes)
{
    struct Case {
        std::string text;
        std::string folded;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"Vorn.EXE", "vorn.exe"},
        {"\xC3\x96YUN.exe", "\xC3\xB6yun.exe"},                   // ÖYUN.exe
        {"\xC3\xB6yun.exe", "\xC3\xB6yun.exe"},                   // öyun.exe
        {"\xC4\xB0", "i\xCC\x87"},                                // İ → i, U+0307
        {"I", "i"},                                               // no Turkic rule
        {"\xC4\xB1", "\xC4\xB1"},                                 // ı stays
        {"\xC3\x9F", "ss"},                                       // ß
        {"\xE1\xBA\x9E", "ss"},                                   // ẞ
        {"\xCE\xA3\xCF\x82", "\xCF\x83\xCF\x83"},                 // Σς
        {"\xD0\x9E\xD0\xAE\xD0\x9D", "\xD0\xBE\xD1\x8E\xD0\xBD"}, // ОЮН
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                 // Deseret 𐐀
        {"A\xFF", "a\xFF"},                                       // a bad byte stays
        {"\xC3", "\xC3"},                                         // cut short
        {"\xC0\xAF", "\xC0\xAF"},                                 // overlong
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(foldCase(c.text), c.folded);
    }
    // Bad bytes differ from each other and from the replacement character.
    EXPECT_NE(foldCase("a\xFF"), foldCase("a\xFE"));
    // With replacement, as in lowerCaseText, these different texts would fold to the same one and
    // compare equal.
    EXPECT_NE(foldCase("a\xFF"), foldCase("a\xEF\xBF\xBD"));
    EXPECT_EQ(foldCase("STRASSE"), foldCase("stra\xC3\x9F"
                                            "e"));
}

TEST(Text, AsciiLoweringLeavesOtherBytes)
{
    EXPECT_EQ(asciiLower("Game.EXE"), "game.exe");
    // These are the neighbours of A-Z and a-z on both sides, which catch a range that is off by
    // one.
    EXPECT_EQ(asciiLower("@AZ[`az{"), "@az[`az{");
    EXPECT_EQ(asciiLower("\xC4\xB0\xC3\x87I"), "\xC4\xB0\xC3\x87i");
    EXPECT_EQ(asciiLower(""), "");
}

TEST(Text, AsciiCaseInsensitiveEquality)
{
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    // "@" and "`", like "[" and "{", differ only in the bit 0x20 that separates upper from lower
    // case, so ignoring that bit for all bytes would make them equal. The explicit length 3 keeps
    // the text after the NUL, where the first such pair differs.
    const std::vector<Case> cases = {
        {"", "", true},
        {"Keep-Alive", "keep-alive", true},
        {"ABCDEF0123", "abcdef0123", true},
        {"close", "closed", false},
        {"close", "", false},
        {"@", "`", false},
        {"[", "{", false},
        {"\xC3\x87", "\xC3\xA7", false},
        {std::string("a\0b", 3), std::string("A\0c", 3), false},
        {std::string("a\0b", 3), std::string("A\0B", 3), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " | " + c.b);
        EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal);
        // Swapped as well, so that the shorter text is tried on either side.
        EXPECT_EQ(equalsIgnoringAsciiCase(c.b, c.a), c.equal);
    }
}

TEST(Text, UtcTimesAsCalendarDates)
{
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1970-01-01 00:00 UTC"},          {59, "1970-01-01 00:00 UTC"},
        {-1, "1969-12-31 23:59 UTC"},         {951782400, "2000-02-29 00:00 UTC"},
        {1798949100, "2027-01-03 04:05 UTC"}, {-2203845960, "1900-03-01 12:34 UTC"},
        {4133980740, "2100-12-31 23:59 UTC"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(utcTimeText(seconds), text) << seconds;
    }
}

} // namespace
} // namespace vorn
