/*
 * Allocates the block in whole, aligned 2 MiB units and asks for huge pages where madvise offers
 * them.
 */
#include "core/media/picture_memory.h"

#include <cstdlib>

#include <sys/mman.h>

namespace vorn {

namespace {
constexpr std::size_t largePage = std::size_t{2} << 20;
}

PictureMemory::PictureMemory(std::size_t size)
{
    const std::size_t rounded = (size + largePage - 1) / largePage * largePage;
    void* memory = nullptr;
    // A size near the type's maximum wraps in the rounding and comes out smaller; block then stays
    // null.
    if (size == 0 || rounded < size || posix_memalign(&memory, largePage, rounded) != 0) {
        return;
    }
    block = static_cast<std::uint8_t*>(memory);
#ifdef MADV_HUGEPAGE
    (void)madvise(memory, rounded, MADV_HUGEPAGE);
#endif
}

PictureMemory::~PictureMemory()
{
    std::free(block);
}

} // namespace vorn
