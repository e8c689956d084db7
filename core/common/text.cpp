#include "core/common/text.h"

#include <array>

namespace vorn {
namespace {

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Unicode White_Space beyond ASCII, UTF-8 encoded.
constexpr std::array<std::string_view, 19> wideSpaces = {
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
    "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};

} // namespace

std::size_t leadingSpaceLength(std::string_view text)
{
    if (text.empty()) {
        return 0;
    }
    if (isAsciiSpace(text.front())) {
        return 1;
    }
    for (std::string_view space : wideSpaces) {
        if (text.starts_with(space)) {
            return space.size();
        }
    }
    return 0;
}

std::size_t trailingSpaceLength(std::string_view text)
{
    if (text.empty()) {
        return 0;
    }
    if (isAsciiSpace(text.back())) {
        return 1;
    }
    for (std::string_view space : wideSpaces) {
        if (text.ends_with(space)) {
            return space.size();
        }
    }
    return 0;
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
        if (const std::size_t space = leadingSpaceLength(text.substr(pos))) {
            if (pos > start) {
                fields.emplace_back(text.substr(start, pos - start));
            }
            pos += space;
            start = pos;
        } else {
            ++pos;
        }
    }
    if (pos > start) {
        fields.emplace_back(text.substr(start, pos - start));
    }
    return fields;
}

std::string asciiLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return out;
}

} // namespace vorn
