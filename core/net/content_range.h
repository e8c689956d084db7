#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::net {

// "bytes <first>-<last>/<total>" or "bytes */<total>"; the total may be "*".
struct ContentRange {
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> last;
    std::optional<std::uint64_t> total;
};

// A count of decimal digits only, as in Content-Length.
std::optional<std::uint64_t> readCount(std::string_view digits);

// A Content-Range header; nothing when it is absent or not of the forms above, or its last byte
// comes before its first or past the total.
std::optional<ContentRange> parseContentRange(const std::optional<std::string>& header);

} // namespace vorn::net
