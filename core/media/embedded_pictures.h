#pragma once

#include <optional>
#include <string_view>

namespace vorn {

// A picture compiled into the program: its file name and its PNG bytes.
struct EmbeddedPicture {
    std::string_view name;
    std::string_view bytes;
};

// The built-in picture whose name equals the last element of `path` (after the last "/" or "\"),
// compared byte for byte, letter case included; nothing when there is none.
std::optional<EmbeddedPicture> findEmbeddedPicture(std::string_view path);

} // namespace vorn
