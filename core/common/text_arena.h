#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace vorn {

// Texts kept side by side in large blocks that never move, so that a view of a kept text stays
// valid for as long as the arena lives: many short texts then cost their bytes, not an
// allocation and a string object each. Not safe for several threads while it grows.
class TextArena final {
public:
    // A view of a copy of `text` inside the arena; the empty view for an empty text.
    std::string_view keep(std::string_view text);
    // The bytes of all blocks taken so far.
    std::size_t capacity() const { return taken; }

private:
    static constexpr std::size_t blockSize = std::size_t{256} * 1024;

    std::vector<std::unique_ptr<char[]>> blocks;
    char* free = nullptr; // where the next text goes in the last block
    std::size_t left = 0; // bytes left there
    std::size_t taken = 0;
};

} // namespace vorn
