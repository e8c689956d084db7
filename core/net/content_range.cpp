/*
 * Reads the numbers of a Content-Range header by cutting the text at the slash and then at the
 * dash, with readCount checking each piece. A "*" leaves its fields empty, while a malformed piece
 * rejects the whole header.
 */
#include "core/net/content_range.h"

#include <charconv>

namespace vorn::net {

std::optional<std::uint64_t> readCount(std::string_view digits)
{
    std::uint64_t value = 0;
    const char* end = digits.data() + digits.size();
    // For an unsigned type from_chars accepts no sign or leading space, and it must stop exactly
    // at the end: "12a" stops at "a" and gives nothing.
    if (digits.empty() || std::from_chars(digits.data(), end, value).ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<ContentRange> parseContentRange(const std::optional<std::string>& header)
{
    if (!header) {
        return std::nullopt;
    }
    std::string_view text = *header;
    if (!text.starts_with("bytes ")) {
        return std::nullopt;
    }
    text.remove_prefix(6);
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    ContentRange range;
    const std::string_view span = text.substr(0, slash);
    const std::string_view total = text.substr(slash + 1);
    if (total != "*") {
        range.total = readCount(total);
        if (!range.total) {
            return std::nullopt;
        }
    }
    if (span != "*") {
        const std::size_t dash = span.find('-');
        if (dash == std::string_view::npos) {
            return std::nullopt;
        }
        range.first = readCount(span.substr(0, dash));
        range.last = readCount(span.substr(dash + 1));
        // Both positions are inclusive, so the last must stay below the total: "0-99/100" passes,
        // "0-100/100" does not.
        if (!range.first || !range.last || *range.last < *range.first ||
            (range.total && *range.last >= *range.total)) {
            return std::nullopt;
        }
    }
    return range;
}

} // namespace vorn::net
