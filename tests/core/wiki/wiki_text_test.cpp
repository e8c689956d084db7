#include "core/wiki/wiki_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace vorn {
namespace {

#ifdef _WIN32
// On Windows the system's own table is the independent reading of the code page. It gives a byte
// that the code page leaves unassigned as the C1 control of the same value, or fails on it; both
// mean unassigned, which the launcher shows as U+FFFD.
std::string iconvReading(unsigned char byte)
{
    const char in = static_cast<char>(byte);
    wchar_t wide[2];
    if (MultiByteToWideChar(1254, MB_ERR_INVALID_CHARS, &in, 1, wide, 2) != 1 ||
        (wide[0] >= 0x80 && wide[0] <= 0x9F)) {
        return "\xEF\xBF\xBD";
    }
    char out[8];
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, 1, out, sizeof out, nullptr, nullptr);
    return std::string(out, static_cast<std::size_t>(size));
}
#else
// glibc's converter is the independent reading of the code page; an unassigned byte is an
// invalid sequence to it, which the launcher shows as U+FFFD.
std::string iconvReading(unsigned char byte)
{
    iconv_t cd = iconv_open("UTF-8", "CP1254");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv cannot read CP1254";
        return {};
    }
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* inPtr = in;
    char* outPtr = out;
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    const size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    const int error = errno;
    iconv_close(cd);
    if (result == static_cast<size_t>(-1)) {
        EXPECT_EQ(error, EILSEQ) << "byte " << int(byte);
        return "\xEF\xBF\xBD";
    }
    return std::string(out, sizeof out - outLeft);
}
#endif

TEST(Cp1254Table, MatchesIconvForEveryByte)
{
    std::vector<int> unassigned;
    std::string allBytes;
    std::string expectedAll;
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const std::string expected = iconvReading(static_cast<unsigned char>(b));
        if (expected == "\xEF\xBF\xBD") {
            unassigned.push_back(b);
        }
        EXPECT_EQ(decodeWindows1254(std::string(1, static_cast<char>(b))), expected);
        allBytes.push_back(static_cast<char>(b));
        expectedAll += expected;
    }
    EXPECT_EQ(unassigned, (std::vector<int>{0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E}));
    EXPECT_EQ(decodeWindows1254(allBytes), expectedAll);
}

TEST(TurkishTextRepair, DecodeChoosesTheReading)
{
    struct Case {
        const char* name;
        std::string content;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"ascii only", "Kale ve harita\r\n", "Kale ve harita\r\n"},
        {"utf-8 Turkish kept",
         "I\xC5\x9F\xC4\xB1k a\xC4\x9F"
         "ac\xC4\xB1",
         "I\xC5\x9F\xC4\xB1k a\xC4\x9F"
         "ac\xC4\xB1"},
        {"windows-1254 decoded", "\x49\xFE\xFD\x6B\x20\x61\xF0\x61\x63\xFD",
         "I\xC5\x9F\xC4\xB1k a\xC4\x9F"
         "ac\xC4\xB1"},
        {"euro sign without Turkish lead byte", "\x35\x20\xE2\x82\xAC",
         "5 \xC3\xA2\xE2\x80\x9A\xC2\xAC"},
        {"both readings suspect", "\xC3\x84\x72\x67\x65\x72",
         "\xC3\x83\xE2\x80\x9E"
         "rger"},
        {"unassigned byte kept raw",
         "Ka\x9E"
         "le \xFD",
         "Ka\x9E"
         "le \xFD"},
        {"utf-8 with U+FFFD and Turkish", "\xEF\xBF\xBD \xC4\xB1",
         "\xC3\xAF\xC2\xBF\xC2\xBD \xC3\x84\xC2\xB1"},
        {"capitals of the code page", "\xDD\x73\x74\x61\x6E\x62\x75\x6C \xD0\xDE",
         "\xC4\xB0stanbul \xC4\x9E\xC5\x9E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeWikiText(c.content), c.expected);
    }
}

TEST(TurkishTextRepair, BrokenCharsDetector)
{
    struct Case {
        std::string text;
        bool broken;
    };
    const std::vector<Case> cases = {
        {"\xC3\x84\xC2\xB1", true},                                  // Ä±
        {"\xC3\x83", true},                                          // a lone Ã
        {"\xC3\x85", true},                                          // a lone Å
        {"\xC3\x84rger", true},                                      // Ärger
        {"Ka\xC3\x85\xC5\xB8k", true},                               // ÅŸ inside a word
        {"\xC4\xB1", false},                                         // ı
        {"\xC4\xB0stanbul", false},                                  // İstanbul
        {"\xC3\xA7\xC4\x9F\xC4\xB1\xC3\xB6\xC5\x9F\xC3\xBC", false}, // çğıöşü
        {"", false},
        {"\xC3", false}, // half of a character is not a marker
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hasBrokenTurkishChars(c.text), c.broken);
    }
}

// The choice is made from the bytes in one pass; reading both texts and checking each for U+FFFD
// and the markers, step by step, must choose the same.
TEST(TurkishTextRepair, ChoiceAgreesWithCheckingBothReadings)
{
    auto suspect = [](const std::string& text) {
        return text.find("\xEF\xBF\xBD") != std::string::npos || hasBrokenTurkishChars(text);
    };
    auto stepByStep = [&](const std::string& content) {
        const std::string codePage = decodeWindows1254(content);
        if (!suspect(codePage)) {
            return codePage;
        }
        return suspect(content) ? codePage : content;
    };
    std::vector<std::string> contents;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            contents.push_back({static_cast<char>(a), static_cast<char>(b)});
        }
        contents.push_back("\xEF\xBF\xBD" + std::string(1, static_cast<char>(a)));
        contents.push_back(std::string(1, static_cast<char>(a)) + "\xEF\xBF");
    }
    for (const std::string& content : contents) {
        ASSERT_EQ(decodeWikiText(content), stepByStep(content)) << testing::PrintToString(content);
    }
}

// The detector looks for the three lead-byte markers alone; the full marker list, searched one
// by one, must give the same answer.
TEST(TurkishTextRepair, DetectorAgreesWithTheWholeMarkerList)
{
    const std::vector<std::string> markers = {
        "\xC3\x84\xC2\xB1",
        "\xC3\x84\xC2\xB0",
        "\xC3\x83\xC2\xA7",
        "\xC3\x83\xE2\x80\xA1",
        "\xC3\x84\xC5\xB8",
        "\xC3\x83\xC2\xBC",
        "\xC3\x83\xC5\x93",
        "\xC3\x83\xC2\xB6",
        "\xC3\x83\xE2\x80\x93",
        "\xC3\x85\xC5\xB8",
        "\xC3\x85\xC5\xBE",
        "\xC3\x83",
        "\xC3\x84",
        "\xC3\x85",
    };
    auto byList = [&](const std::string& text) {
        for (const std::string& m : markers) {
            if (text.find(m) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    std::vector<std::string> texts;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            texts.push_back({static_cast<char>(a), static_cast<char>(b)});
        }
    }
    for (const std::string& m : markers) {
        texts.push_back("I\xC4\xB1k " + m + " son");
        texts.push_back(m.substr(1) + "\xC3");
    }
    for (const std::string& text : texts) {
        ASSERT_EQ(hasBrokenTurkishChars(text), byList(text)) << testing::PrintToString(text);
    }
}

} // namespace
} // namespace vorn
