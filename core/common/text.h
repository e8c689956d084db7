#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorn {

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

// ASCII letters lowered, everything else unchanged.
std::string asciiLower(std::string_view text);

} // namespace vorn
