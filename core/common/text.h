#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// One character read from UTF-8 text: its code point and the bytes it takes. A byte that does not
// begin a valid sequence reads as code point -1 taking that one byte, so reading always advances.
struct Utf8Char {
    std::int32_t codePoint;
    std::size_t size;
};

// The character that starts at byte `at`, which must lie inside `text`.
Utf8Char decodeUtf8(std::string_view text, std::size_t at);

// Unicode White_Space: the ASCII spaces (tab, line feed, vertical tab, form feed, carriage return,
// space), U+0085, and the space, line and paragraph separators from U+00A0 on. -1 is not.
bool isWhiteSpace(std::int32_t codePoint);

// Byte length of the white-space character at the start of `text` (ASCII or Unicode White_Space,
// UTF-8 encoded), 0 when it does not start with one.
std::size_t leadingSpaceLength(std::string_view text);
// The same for the end of `text`.
std::size_t trailingSpaceLength(std::string_view text);

// Without leading and trailing white space.
std::string_view trimSpace(std::string_view text);
std::string_view trimLeftSpace(std::string_view text);

// The text split on runs of white space; no field is empty.
std::vector<std::string> splitFields(std::string_view text);

// Maps every character to its simple Unicode lower-case form, the same for every language (I and
// İ become i, ı stays ı). Each byte that is not part of valid UTF-8 becomes U+FFFD.
std::string lowerCaseText(std::string_view text);
// The same, appended to `out`, so that a caller lowering many texts can reuse one buffer.
void appendLowerCase(std::string& out, std::string_view text);

// Full Unicode case folding (CaseFolding.txt, C and F, no Turkic rule), for comparing texts
// without regard to letter case: Ö and ö both give ö, ß and ẞ give "ss", İ gives "i" and U+0307,
// ı stays ı. A byte that is not part of valid UTF-8 is kept as it is, so texts that differ in
// such bytes stay different. The result is for comparing, not for showing.
std::string foldCase(std::string_view text);

// ASCII letters lowered, everything else unchanged.
std::string asciiLower(std::string_view text);

// A time in seconds since 1970-01-01 00:00 UTC as "2027-01-03 04:05 UTC" (the seconds dropped).
std::string utcTimeText(std::int64_t secondsSince1970);

// Equal when lowering the ASCII letters of both makes them equal.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The value of a hexadecimal digit of either letter case, 0 to 15; -1 for any other character.
int hexDigitValue(char c);

} // namespace vorn
