#include "core/wiki/wiki_text.h"

#include <array>
#include <cstdint>

namespace vorn {
namespace {

constexpr char32_t replacementChar = 0xFFFD;

// The code points of bytes 0x80 to 0x9F; 0xFFFD marks the bytes the code page leaves unassigned.
constexpr std::array<char32_t, 32> controlRange = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0xFFFD, 0x0178,
};

// From 0xA0 on the code page is Latin-1 except for six Turkish letters.
constexpr char32_t codePoint(std::uint8_t byte)
{
    if (byte < 0x80) {
        return byte;
    }
    if (byte < 0xA0) {
        return controlRange[byte - 0x80];
    }
    switch (byte) {
    case 0xD0:
        return 0x011E; // Ğ
    case 0xDD:
        return 0x0130; // İ
    case 0xDE:
        return 0x015E; // Ş
    case 0xF0:
        return 0x011F; // ğ
    case 0xFD:
        return 0x0131; // ı
    case 0xFE:
        return 0x015F; // ş
    default:
        return byte;
    }
}

struct Utf8Char {
    std::array<char, 3> bytes{};
    std::uint8_t size = 0;
};

constexpr Utf8Char encode(char32_t c)
{
    Utf8Char out;
    if (c < 0x80) {
        out.bytes[0] = static_cast<char>(c);
        out.size = 1;
    } else if (c < 0x800) {
        out.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
        out.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        out.size = 2;
    } else {
        out.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
        out.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        out.size = 3;
    }
    return out;
}

constexpr std::array<Utf8Char, 256> makeTable()
{
    std::array<Utf8Char, 256> table{};
    for (int b = 0; b < 256; ++b) {
        table[b] = encode(codePoint(static_cast<std::uint8_t>(b)));
    }
    return table;
}

constexpr std::array<Utf8Char, 256> windows1254 = makeTable();
static_assert(encode(replacementChar).size == 3);

bool isUnassigned(unsigned char byte)
{
    return windows1254[byte].size == 3 && codePoint(byte) == replacementChar;
}

} // namespace

// The markers are the UTF-8 forms of Turkish letters read as Windows-1252: "Ä±" (ı), "Ä°" (İ),
// "Ã§" (ç), "Ã‡" (Ç), "ÄŸ" (ğ), "Ã¼" (ü), "Ãœ" (Ü), "Ã¶" (ö), "Ã–" (Ö), "ÅŸ" (ş), "Åž" (Ş)
// and the lone lead-byte readings "Ã", "Ä", "Å". Every longer marker begins with one of the
// last three, so the list matches exactly the texts holding Ã, Ä or Å: C3 followed by 83, 84
// or 85. One pass looks for those.
bool hasBrokenTurkishChars(std::string_view text)
{
    for (std::size_t at = text.find('\xC3'); at != std::string_view::npos && at + 1 < text.size();
         at = text.find('\xC3', at + 1)) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x83 && next <= 0x85) {
            return true;
        }
    }
    return false;
}

std::string decodeWindows1254(std::string_view bytes)
{
    std::size_t size = 0;
    for (char c : bytes) {
        size += windows1254[static_cast<unsigned char>(c)].size;
    }
    // Three bytes are stored for every character and the next one overwrites the unused ones,
    // so the buffer has room for two more.
    std::string out(size + 2, '\0');
    char* write = out.data();
    for (char c : bytes) {
        const Utf8Char& u = windows1254[static_cast<unsigned char>(c)];
        write[0] = u.bytes[0];
        write[1] = u.bytes[1];
        write[2] = u.bytes[2];
        write += u.size;
    }
    out.resize(size);
    return out;
}

// Both readings are judged from the bytes in one pass, without decoding first. The code-page
// reading holds U+FFFD exactly where a byte is unassigned, and Ã, Ä or Å exactly where a byte is
// C3, C4 or C5; the raw reading is suspect where it holds EF BF BD or C3 83, C3 84 or C3 85.
std::string decodeWikiText(std::string_view content)
{
    bool codePageSuspect = false;
    bool rawSuspect = false;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const auto b = static_cast<unsigned char>(content[i]);
        if (b < 0x80) {
            continue;
        }
        if (b >= 0xC3 && b <= 0xC5) {
            codePageSuspect = true;
        } else if (isUnassigned(b)) {
            codePageSuspect = true;
        }
        if (i + 1 < content.size()) {
            const auto next = static_cast<unsigned char>(content[i + 1]);
            if (b == 0xC3 && next >= 0x83 && next <= 0x85) {
                rawSuspect = true;
            } else if (b == 0xEF && next == 0xBF && i + 2 < content.size() &&
                       static_cast<unsigned char>(content[i + 2]) == 0xBD) {
                rawSuspect = true;
            }
        }
        if (codePageSuspect && rawSuspect) {
            break;
        }
    }
    if (!codePageSuspect || rawSuspect) {
        return decodeWindows1254(content);
    }
    return std::string(content);
}

} // namespace vorn
