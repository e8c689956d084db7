/*
 * These tests pin down the settings file format: how lines become sections, keys and values, how
 * %(name)s references are expanded, and how integers with base prefixes are parsed. Most write a
 * text to disk, load it and look up one key, so reading, parsing and expansion are exercised
 * together. Expansion shows up in the looked-up value, and its limits leave the remaining
 * references as plain text instead of failing. Malformed text, by contrast, fails the whole load
 * with an exact message.
 */
#include "core/launcher/ini.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vorn {
namespace {

using test::writeFile;

class IniTest : public test::TempDirTest {
protected:
    // Writes `content` as a settings file and reads it back the way the launcher does.
    static IniFile loadText(const std::string& content)
    {
        writeFile("settings.ini", content);
        auto file = IniFile::load("settings.ini");
        // EXPECT is used because ASSERT can't appear in a function that returns a value.
        EXPECT_TRUE(file.ok()) << file.error().text;
        // After a failed load an empty file stands in, so the lookup yields an empty string and
        // the remaining cases still run.
        return file.ok() ? std::move(*file) : *IniFile::parse("");
    }
};

// An empty `expected` covers both an empty value and a missing key or section, since value() gives
// the same answer for them.
struct ValueCase {
    const char* name;
    std::string content;
    std::string section;
    std::string key;
    std::string expected;
};

// The order of steps matters in these cases. A plain value is cut at the first # or ; before its
// quotes are looked at, so "a#b" in quotes becomes "a with the opening quote left over. References
// come last: with x = 1, the value %(x)s;%(x)s is cut to %(x)s and then gives 1. Triple quotes and
// backquotes are the way to keep # and ; in a value.
TEST_F(IniTest, ReadsValues)
{
    // A trailing backslash joins the next line without its leading blanks, while blanks before the
    // backslash stay: "one \", "   two\" and " three" give "one twothree". References look in the
    // section being read, then in DEFAULT, even for text that came from DEFAULT: b = %(h)s:1 read
    // through S, where h = s, gives s:1. A key that refers to itself takes the DEFAULT value, so a
    // section can extend a shared address.
    const std::vector<ValueCase> cases = {
        {"plain", "[S]\nk = v\n", "S", "k", "v"},
        {"surrounding blanks", "[S]\n  k \t=   a b \t \n", "S", "k", "a b"},
        {"non-ASCII blanks", "[S]\nk =\xC2\xA0v\xE3\x80\x80\n", "S", "k", "v"},
        {"windows line ends", "[S]\r\nk = v\r\n", "S", "k", "v"},
        {"no final line end", "[S]\nk = v", "S", "k", "v"},
        {"comment lines", "[S]\n# k = 1\n  ; k = 2\nk = 3\n#k = 4\n", "S", "k", "3"},
        {"commented key is missing", "[S]\n;k = 1\n", "S", "k", ""},
        {"empty value", "[S]\nk =\n", "S", "k", ""},
        {"cut at first #", "[S]\nk = http://h/x#top;y\n", "S", "k", "http://h/x"},
        {"cut at first ;", "[S]\nk = a b ; c#d\n", "S", "k", "a b"},
        {"double quotes removed", "[S]\nk = \" a b \"\n", "S", "k", " a b "},
        {"single quotes removed", "[S]\nk = 'a b'\n", "S", "k", "a b"},
        {"other quote inside", "[S]\nk = \"it's\"\n", "S", "k", "it's"},
        {"same quote inside kept", "[S]\nk = \"a\"b\"\n", "S", "k", "\"a\"b\""},
        {"only a lone pair removed", "[S]\nk = \"\"a\"\"\n", "S", "k", "\"\"a\"\""},
        {"quotes then comment", "[S]\nk = \"a b\" # c\n", "S", "k", "a b"},
        {"comment cuts inside quotes", "[S]\nk = \"a#b\"\n", "S", "k", "\"a"},
        {"one quote only", "[S]\nk = \"\n", "S", "k", "\""},
        {"triple quotes", "[S]\nk = \"\"\"a \"q\" # ;\"\"\" tail\n", "S", "k", "a \"q\" # ;"},
        {"triple quotes over lines", "[S]\nk = \"\"\"one  \n  two\nthree\"\"\" x\nj = 1\n", "S",
         "k", "one  \n  two\nthree"},
        {"line after triple quotes", "[S]\nk = \"\"\"one\ntwo\"\"\"\nj = 1\n", "S", "j", "1"},
        {"bare triple quotes at end", "[S]\nk = \"\"\"", "S", "k", "\"\"\""},
        {"backquotes", "[S]\nk = `a;b#c 'd'` e\n", "S", "k", "a;b#c 'd'"},
        {"backquotes to the last one", "[S]\nk = `a`b`\n", "S", "k", "a`b"},
        {"backquotes over lines", "[S]\nk = `x\r\n# not a comment\ny` z`\n", "S", "k",
         "x\r\n# not a comment\ny` z"},
        {"continuation", "[S]\nk = one \\\n   two\\\n three  \nj = 1\n", "S", "k", "one twothree"},
        {"continuation ends at empty line", "[S]\nk = a\\\n\nj = 2\n", "S", "k", "a"},
        {"key after continuation", "[S]\nk = a\\\n\nj = 2\n", "S", "j", "2"},
        {"continuation keeps comments and quotes", "[S]\nk = \"a\\\nb#c\"\n", "S", "k", "\"ab#c\""},
        {"backslash in a comment", "[S]\nk = a ; C:\\x\\\nj = 1\n", "S", "k", "a"},
        {"key after a comment ending in a backslash", "[S]\nk = a ; C:\\x\\\n[T]\nj = 1\n", "T",
         "j", "1"},
        {"continuation at end of file", "[S]\nk = a\\", "S", "k", "a"},
        {"BOM", "\xEF\xBB\xBF[S]\nk = v\n", "S", "k", "v"},
        {"BOM before a key", "\xEF\xBB\xBFk = v\n", "DEFAULT", "k", "v"},
        {"section name case", "[server]\nBaseURL = x\n", "Server", "BaseURL", ""},
        {"section name blanks kept", "[ S ]\nk = v\n", " S ", "k", "v"},
        {"section name blanks differ", "[ S ]\nk = v\n", "S", "k", ""},
        {"section up to last ]", "[a]b] ; x\nk = v\n", "a]b", "k", "v"},
        {"indented section", "\t[S]\n\tk = v\n", "S", "k", "v"},
        {"key name case", "[S]\nbaseurl = x\n", "S", "BaseURL", ""},
        {"colon delimiter", "[S]\nk: v\n", "S", "k", "v"},
        {"first delimiter wins", "[S]\nk: a=b\n", "S", "k", "a=b"},
        {"colon in value", "[S]\nk = http://h:80/\n", "S", "k", "http://h:80/"},
        {"quoted key", "[S]\n\"my key\" = v\n", "S", "my key", "v"},
        {"backquoted key", "[S]\n`a=b` : c\n", "S", "a=b", "c"},
        {"triple-quoted key", "[S]\n\"\"\"k\"\"\" = v\n", "S", "k", "v"},
        {"keys above sections are DEFAULT", "k = v\n[S]\n", "DEFAULT", "k", "v"},
        {"explicit DEFAULT is the same", "k = 1\n[DEFAULT]\nj = 2\n", "DEFAULT", "k", "1"},
        {"sections merge", "[S]\na = 1\n[T]\na = 2\n[S]\nb = 3\n", "S", "a", "1"},
        {"sections merge, later key", "[S]\na = 1\n[T]\n[S]\nb = 3\n", "S", "b", "3"},
        {"repeated key overwrites", "[S]\nk = 1\nk = 2\n", "S", "k", "2"},
        {"missing section", "[S]\nk = v\n", "T", "k", ""},
        {"same section reference", "[S]\nh = x\nu = http://%(h)s/p\n", "S", "u", "http://x/p"},
        {"DEFAULT reference", "h = d\n[S]\nu = %(h)s\n", "S", "u", "d"},
        {"own section before DEFAULT", "h = d\n[S]\nh = s\nu = %(h)s\n", "S", "u", "s"},
        {"self reference reads DEFAULT", "BaseURL = http://h\n[Server]\nBaseURL = %(BaseURL)s/x\n",
         "Server", "BaseURL", "http://h/x"},
        {"unknown reference stays", "[S]\nu = %(nope)s/%(h)s\nh = x\n", "S", "u", "%(nope)s/x"},
        {"other sections invisible", "[T]\nh = 1\n[S]\nu = %(h)s\n", "S", "u", "%(h)s"},
        {"expanded where read", "b = %(h)s:1\nh = d\n[S]\nh = s\nu = %(b)s\n", "S", "u", "s:1"},
        {"repeated references", "[S]\na = 1\nb = 2\nu = %(a)s-%(b)s-%(a)s\n", "S", "u", "1-2-1"},
        {"not references", "[S]\nx = 1\nu = %(x)d %()s %(x\n", "S", "u", "%(x)d %()s %(x"},
        {"comment rule before references", "[S]\nx = 1\nu = %(x)s;%(x)s\n", "S", "u", "1"},
    };
    for (const ValueCase& c : cases) {
        // The case name is attached to a failure, as the lines below are the same for every case.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadText(c.content).value(c.section, c.key), c.expected);
    }
}

// `error` is the complete message, including the piece of the file it quotes.
struct ErrorCase {
    const char* name;
    std::string content;
    std::string error;
};

TEST_F(IniTest, RejectsMalformedFiles)
{
    // The quoted line appears without its line end or outer blanks. For unclosed quotes the
    // message also gives the last line reached: the backquote case ends in a line break, so that
    // line is empty and the text stops after "to ", whereas the triple-quote case ends in "last".
    const std::vector<ErrorCase> cases = {
        {"unclosed section", "[S\nk = v\n", "unclosed section: [S"},
        {"empty section name", "[]\n", "empty section name"},
        {"no delimiter", "[S]\njustakey\r\n", "key-value delimiter not found: justakey"},
        // The comment ends the value before a backslash could continue it.
        {"backslash inside a comment", "[S]\nk = \"a#\\\nb\"\n",
         "key-value delimiter not found: b\""},
        {"empty key name", "[S]\n  = v\n", "empty key name: = v"},
        {"unclosed key quote", "\"k = v\n", "missing closing key quote: \"k = v"},
        {"no delimiter after quoted key", "`k` v", "key-value delimiter not found: `k` v"},
        {"empty quoted key", "\"\" = v\n", "error creating new key: empty key name"},
        {"unclosed backquote", "k = `abc\nmore\n", "missing closing key quote from `abc to "},
        {"unclosed triple quotes", "k = \"\"\"abc\nlast",
         "missing closing key quote from \"\"\"abc to last"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("settings.ini", c.content);
        const auto file = IniFile::load("settings.ini");
        // ASSERT leaves the test here, because a successful load has no error to compare.
        ASSERT_FALSE(file.ok());
        EXPECT_EQ(file.error().text, c.error);
    }
}

TEST_F(IniTest, ReportsFilesThatCannotBeRead)
{
    // The test folder starts without a launcher.ini, so opening it is the step that fails.
    const auto missing = IniFile::load("launcher.ini");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text, "open launcher.ini: No such file or directory");

    std::filesystem::create_directory("folder.ini");
    // On POSIX systems a folder can be opened for reading and only the read fails, hence the
    // different verb in the expected text.
    const auto folder = IniFile::load("folder.ini");
    ASSERT_FALSE(folder.ok());
#ifdef _WIN32
    // Windows refuses to open a folder as a file.
    EXPECT_EQ(folder.error().text, "open folder.ini: Permission denied");
#else
    EXPECT_EQ(folder.error().text, "read folder.ini: Is a directory");
#endif
}

TEST_F(IniTest, LeavesLoopingReferencesUnexpanded)
{
    // A reference that leads back to a value already being expanded stays as written, and the text
    // around it is kept. For three keys, a gives x, b adds y, c adds z, and c's reference back to
    // a remains: xyz%(a)s. The DEFAULT and section values of one name count as different values,
    // so S's a may take in DEFAULT's a once, giving %(a)s!?.
    const std::vector<ValueCase> cases = {
        {"two keys", "[S]\na = %(b)s\nb = %(a)s\n", "S", "a", "%(a)s"},
        {"two keys, other end", "[S]\na = %(b)s\nb = %(a)s\n", "S", "b", "%(b)s"},
        {"three keys", "[S]\na = x%(b)s\nb = y%(c)s\nc = z%(a)s\n", "S", "a", "xyz%(a)s"},
        {"DEFAULT self, twice", "a = %(a)s%(a)s\n", "DEFAULT", "a", "%(a)s%(a)s"},
        {"self without DEFAULT", "[S]\na = <%(a)s>\n", "S", "a", "<%(a)s>"},
        {"DEFAULT refers back", "a = %(a)s!\n[S]\na = %(a)s?\n", "S", "a", "%(a)s!?"},
        {"loop through DEFAULT", "b = %(a)s\n[S]\na = [%(b)s]\n", "S", "a", "[%(a)s]"},
        {"loop beside a good reference", "[S]\nh = x\na = %(a)s%(h)s\n", "S", "a", "%(a)sx"},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadText(c.content).value(c.section, c.key), c.expected);
    }
}

TEST_F(IniTest, BoundsReferenceNesting)
{
    // k0 refers to k1, k1 to k2, and so on; the last key holds "end".
    const auto chain = [](int keys) {
        std::string content = "[S]\n";
        // The loop stops one short of `keys`, because the last key holds the plain text that ends
        // the chain.
        for (int i = 0; i + 1 < keys; ++i) {
            content += "k" + std::to_string(i) + " = %(k" + std::to_string(i + 1) + ")s\n";
        }
        return content + "k" + std::to_string(keys - 1) + " = end\n";
    };
    // 100 keys, k0 to k99, make 99 nested references, and all of them are expanded.
    EXPECT_EQ(loadText(chain(100)).value("S", "k0"), "end");
    // With 150 keys the reference inside k99 is the hundredth level. It is left as written, so the
    // result names k100.
    EXPECT_EQ(loadText(chain(150)).value("S", "k0"), "%(k100)s");
}

TEST_F(IniTest, BoundsExponentialFanOut)
{
    // Each key refers twice to the next: full expansion would be 2^40 copies of "x".
    std::string content = "[S]\n";
    // The chain is only 40 references deep, well within what the nesting limit allows, so a
    // separate limit on the total work or size has to stop it.
    for (int i = 0; i < 40; ++i) {
        const std::string next = "%(k" + std::to_string(i + 1) + ")s";
        content += "k" + std::to_string(i) + " = " + next + next + "\n";
    }
    content += "k40 = x\n";
    const std::string value = loadText(content).value("S", "k0");
    // Expansion goes depth first, so the leftmost path reaches k40 and yields "x" before the limit
    // is met.
    EXPECT_TRUE(value.starts_with("x"));
    // Text left unexpanded shows that the limit was hit and that it ends in a partial value, not
    // in an error.
    EXPECT_NE(value.find("%(k"), std::string::npos);
    EXPECT_LT(value.size(), std::size_t{1} << 20);
}

TEST_F(IniTest, BoundsTheSizeOfAValue)
{
    // One copy is 64 KiB, so 16 copies fill 1 MiB, while all 100 references would come to 6.25
    // MiB.
    const std::string big(64 * 1024, 'x');
    std::string references;
    for (int i = 0; i < 100; ++i) {
        references += "%(big)s";
    }
    // Both keys stand above any section header and therefore belong to the default section.
    const std::string value = loadText("big = " + big + "\nu = " + references + "\n")
                                  .value(std::string(IniFile::defaultSection), "u");
    EXPECT_TRUE(value.starts_with(big));
    EXPECT_TRUE(value.ends_with("%(big)s"));
    // The allowance above 1 MiB covers one last copy that crosses the limit and the references
    // left as text. That makes at most 1048576 + 65536 + 700 bytes.
    EXPECT_LE(value.size(), (std::size_t{1} << 20) + big.size() + references.size());
}

TEST_F(IniTest, ExpandsAfterALongRunOfUnclosedReferences)
{
    // Searching for the closing parenthesis afresh from each of the 500000 openings would take
    // some 250 billion character steps, so this input is only practical if the scan doesn't start
    // over. The good reference after the run must still be expanded.
    std::string run;
    for (int i = 0; i < 500'000; ++i) {
        run += "%(";
    }
    // Every "%(" of the run ends at the one ')' that is not followed by 's'.
    EXPECT_EQ(loadText("[S]\nh = x\nk = " + run + ") %(h)s\n").value("S", "k"), run + ") x");
}

// No value means that the text must be refused.
struct IntCase {
    const char* text;
    std::optional<std::int64_t> expected;
};

// The prefix picks the base, and a bare leading zero means octal: 017 is 15, and 08 is refused
// because 8 is no octal digit. An underscore may stand between digits or right after a prefix, as
// in 0x_1F, but not first, last or doubled. Blanks are not trimmed.
TEST(IniIntTest, ParsesWithBasePrefixes)
{
    // Both ends of the range must parse exactly, and one step beyond is refused, not clamped. The
    // minimum needs care, as its digits without the sign are already one more than the maximum.
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    const std::vector<IntCase> cases = {
        {"8080", 8080},
        {"0x1F90", 8080},
        {"0X1f90", 8080},
        {"0o17", 15},
        {"0O17", 15},
        {"017", 15},
        {"0b101", 5},
        {"0B101", 5},
        {"0", 0},
        {"-0", 0},
        {"-5", -5},
        {"+5", 5},
        {"-0x10", -16},
        {"1_000", 1000},
        {"0x_1F", 31},
        {"0_17", 15},
        {"9223372036854775807", max},
        {"-9223372036854775808", min},
        {"0x7fffffffffffffff", max},
        {"", std::nullopt},
        {"8080abc", std::nullopt},
        {"08", std::nullopt},
        {"0x", std::nullopt},
        {"0b", std::nullopt},
        {"0o", std::nullopt},
        {"0b102", std::nullopt},
        {"0x1G", std::nullopt},
        {"_1", std::nullopt},
        {"1__0", std::nullopt},
        {"1_", std::nullopt},
        {"0x1F_", std::nullopt},
        {"0x_", std::nullopt},
        {"-_1", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"0x8000000000000000", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1.0", std::nullopt},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseIntAutoBase(c.text), c.expected);
    }
}

} // namespace
} // namespace vorn
