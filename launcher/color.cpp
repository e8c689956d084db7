#include "launcher/color.h"

#include <cstddef>
#include <optional>

namespace vorn {
namespace {

// Reads one "%02x" field the way a scanf-style scanner does: white space before the digits is
// skipped (a line feed is not white space here), and the field is at most two characters wide,
// the skipped white space included.
class HexFieldScanner {
public:
    explicit HexFieldScanner(std::string_view text)
        : text(text)
    {
    }

    std::optional<std::uint8_t> next()
    {
        int width = 2;
        while (width > 0 && pos < text.size()) {
            std::size_t length = spaceLength();
            if (length == 0) {
                break;
            }
            pos += length;
            --width;
        }
        int value = 0;
        int digits = 0;
        while (width > 0 && pos < text.size()) {
            int digit = hexDigit(text[pos]);
            if (digit < 0) {
                break;
            }
            value = value * 16 + digit;
            ++digits;
            ++pos;
            --width;
        }
        if (digits == 0) {
            return std::nullopt;
        }
        return static_cast<std::uint8_t>(value);
    }

private:
    static int hexDigit(char c)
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

    // Byte length of the white-space character at pos, 0 when there is none. A carriage return
    // counts only when no line feed follows, as a line ending stops the scan.
    std::size_t spaceLength() const
    {
        const std::string_view rest = text.substr(pos);
        const unsigned char c = static_cast<unsigned char>(rest[0]);
        if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
            return 1;
        }
        if (c == '\r') {
            return rest.size() > 1 && rest[1] == '\n' ? 0 : 1;
        }
        static constexpr std::string_view unicodeSpaces[] = {
            "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
            "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
            "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
        for (std::string_view space : unicodeSpaces) {
            if (rest.starts_with(space)) {
                return space.size();
            }
        }
        return 0;
    }

    std::string_view text;
    std::size_t pos = 0;
};

} // namespace

HexColor parseHexColor(std::string_view hex)
{
    if (hex.size() < 7 || hex[0] != '#') {
        return {};
    }
    HexFieldScanner scanner(hex.substr(1));
    auto r = scanner.next();
    auto g = r ? scanner.next() : std::nullopt;
    auto b = g ? scanner.next() : std::nullopt;
    if (!b) {
        return {};
    }
    return HexColor{Rgba{*r, *g, *b, 255}, false};
}

} // namespace vorn
