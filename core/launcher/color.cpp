#include "core/launcher/color.h"

#include "core/common/text.h"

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
            int digit = hexDigitValue(text[pos]);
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
    // Byte length of the white-space character at pos, 0 when there is none. A line ending is
    // not white space here: it stops the scan.
    std::size_t spaceLength() const
    {
        const std::string_view rest = text.substr(pos);
        if (rest.starts_with('\n') || rest.starts_with("\r\n")) {
            return 0;
        }
        return leadingSpaceLength(rest);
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
