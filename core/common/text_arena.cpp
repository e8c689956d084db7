#include "core/common/text_arena.h"

#include <algorithm>

namespace vorn {

std::string_view TextArena::keep(std::string_view text)
{
    if (text.empty()) {
        return {};
    }
    if (text.size() > left) {
        // A text longer than a block gets a block of its own; the rest of the last block stays
        // unused, which costs at most what one text of a block's size would.
        const std::size_t size = std::max(blockSize, text.size());
        blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
        free = blocks.back().get();
        left = size;
        taken += size;
    }
    char* at = free;
    std::copy(text.begin(), text.end(), at);
    free += text.size();
    left -= text.size();
    return {at, text.size()};
}

} // namespace vorn
