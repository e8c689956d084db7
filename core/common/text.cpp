/*
 * Reads, trims, splits and lowers UTF-8 text without depending on the C locale, and formats UTC
 * times. Most of the Unicode functions step through the text with decodeUtf8, which takes at least
 * one byte even for invalid input, so their loops end; isWhiteSpace then decides for trimming and
 * splitting alike. ASCII bytes take short cuts around the utf8proc tables.
 */
#include "core/common/text.h"

#include <utf8proc.h>

#include <algorithm>

namespace vorn {
namespace {

constexpr std::string_view replacementUtf8 = "\xEF\xBF\xBD";

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isContinuationByte(char c)
{
    // Continuation bytes have the form 10xxxxxx: 0x9F masks to 0x80 and matches, while the lead
    // byte 0xC5 masks to 0xC0 and does not.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

Utf8Char decodeUtf8(std::string_view text, std::size_t at)
{
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at);
    if (bytes[0] < 0x80) {
        return {bytes[0], 1};
    }
    utf8proc_int32_t codePoint = -1;
    // Only the remaining length is passed, so a sequence cut off at the end of the text is
    // reported as invalid instead of being read past the end.
    const utf8proc_ssize_t size =
        utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - at), &codePoint);
    if (size <= 0) {
        return {-1, 1};
    }
    return {codePoint, static_cast<std::size_t>(size)};
}

bool isWhiteSpace(std::int32_t codePoint)
{
    if (codePoint < 0) {
        return false;
    }
    if ((codePoint >= 0x09 && codePoint <= 0x0D) || codePoint == 0x20 || codePoint == 0x85) {
        return true;
    }
    // What is left below U+00A0 is not white space, so the table lookup is needed only from there
    // on.
    if (codePoint < 0xA0) {
        return false;
    }
    const utf8proc_category_t category = utf8proc_category(codePoint);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
           category == UTF8PROC_CATEGORY_ZP;
}

std::size_t leadingSpaceLength(std::string_view text)
{
    if (text.empty()) {
        return 0;
    }
    const Utf8Char first = decodeUtf8(text, 0);
    return isWhiteSpace(first.codePoint) ? first.size : 0;
}

std::size_t trailingSpaceLength(std::string_view text)
{
    if (text.empty()) {
        return 0;
    }
    // The last character begins at the last byte that is not a continuation byte, at most three
    // bytes before the end; anything longer is not one valid character.
    std::size_t start = text.size() - 1;
    // For "a" followed by U+3000 (E3 80 80), start moves from 3 to 1, where the lead byte stops
    // it, and the three bytes decode as one character.
    while (start > 0 && text.size() - start < 4 && isContinuationByte(text[start])) {
        --start;
    }
    const Utf8Char last = decodeUtf8(text, start);
    // The size must reach exactly to the end. In a space followed by a stray 0x80, start goes back
    // to the space, which decodes to 1 byte where 2 remain, so nothing is trimmed.
    return last.size == text.size() - start && isWhiteSpace(last.codePoint) ? last.size : 0;
}

std::string_view trimLeftSpace(std::string_view text)
{
    while (const std::size_t length = leadingSpaceLength(text)) {
        text.remove_prefix(length);
    }
    return text;
}

std::string_view trimSpace(std::string_view text)
{
    text = trimLeftSpace(text);
    while (const std::size_t length = trailingSpaceLength(text)) {
        text.remove_suffix(length);
    }
    return text;
}

std::vector<std::string> splitFields(std::string_view text)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Char c = decodeUtf8(text, pos);
        // `start` marks where the current field begins. For " a  b" the first space moves it to 1,
        // the next ends "a" and moves it to 3, and the third finds pos equal to start, so it adds
        // no empty field.
        if (isWhiteSpace(c.codePoint)) {
            if (pos > start) {
                fields.emplace_back(text.substr(start, pos - start));
            }
            start = pos + c.size;
        }
        pos += c.size;
    }
    // The last field has no white space after it to end it, so it is added here.
    if (pos > start) {
        fields.emplace_back(text.substr(start, pos - start));
    }
    return fields;
}

std::string lowerCaseText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    appendLowerCase(out, text);
    return out;
}

void appendLowerCase(std::string& out, std::string_view text)
{
    // Lengths may change on the way: İ shrinks from two bytes to one, and an invalid byte grows to
    // the three of U+FFFD. The output therefore cannot be written over the input.
    for (std::size_t at = 0; at < text.size();) {
        const char byte = text[at];
        if (static_cast<unsigned char>(byte) < 0x80) {
            out.push_back(lowerAscii(byte));
            ++at;
            continue;
        }
        const Utf8Char c = decodeUtf8(text, at);
        if (c.codePoint < 0) {
            out += replacementUtf8;
        } else {
            utf8proc_uint8_t buffer[4];
            const utf8proc_ssize_t size =
                utf8proc_encode_char(utf8proc_tolower(c.codePoint), buffer);
            out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size));
        }
        at += c.size;
    }
}

std::string foldCase(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const char byte = text[at];
        if (static_cast<unsigned char>(byte) < 0x80) {
            out.push_back(lowerAscii(byte));
            ++at;
            continue;
        }
        const Utf8Char c = decodeUtf8(text, at);
        if (c.codePoint < 0) {
            // Replacing the byte by U+FFFD, as appendLowerCase does, would make texts with
            // different invalid bytes compare equal.
            out.push_back(byte);
        } else {
            // No character folds to more than three.
            utf8proc_int32_t folded[4];
            // utf8proc requires this state variable, but uses it only for grapheme boundaries,
            // which are not requested here.
            int boundClass = 0;
            const utf8proc_ssize_t count =
                utf8proc_decompose_char(c.codePoint, folded, 4, UTF8PROC_CASEFOLD, &boundClass);
            // A negative count signals an error and adds nothing. A count above 4 would be the
            // space needed, not what was written, so the loop is bounded by the buffer too.
            for (utf8proc_ssize_t i = 0; i < count && i < 4; ++i) {
                utf8proc_uint8_t buffer[4];
                const utf8proc_ssize_t size = utf8proc_encode_char(folded[i], buffer);
                out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size));
            }
        }
        at += c.size;
    }
    return out;
}

std::string asciiLower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lowerAscii);
    return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    // The form with both end iterators also compares lengths, so a text never equals its own
    // prefix.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string utcTimeText(std::int64_t secondsSince1970)
{
    // Days to a civil date in the proleptic Gregorian calendar (Howard Hinnant's days_from_civil
    // turned around), valid for every 64-bit count of days used here.
    std::int64_t days = secondsSince1970 / 86400;
    std::int64_t seconds = secondsSince1970 % 86400;
    // Division rounds toward zero, so times before 1970 need correcting: -1 gives day 0 and second
    // -1, which becomes day -1 and second 86399, that is 1969-12-31 23:59.
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    // Counts from 0000-03-01 instead, so that a leap day falls at the end of the shifted year. Day
    // 0 becomes 719468, which gives era 4, day of era 135080, year of era 369 and day of year 306.
    days += 719468;
    // An era is 400 years or 146097 days; the subtraction makes the division round down for
    // negative days as well.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0. Day of year 306 gives shifted month 10 and day 1, so month 1;
    // January and February belong to the next calendar year, hence 369 + 1600 + 1 = 1970.
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const std::int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    const auto twoDigits = [](std::int64_t value) {
        return (value < 10 ? "0" : "") + std::to_string(value);
    };
    return std::to_string(year) + "-" + twoDigits(month) + "-" + twoDigits(day) + " " +
           twoDigits(seconds / 3600) + ":" + twoDigits(seconds % 3600 / 60) + " UTC";
}

} // namespace vorn
