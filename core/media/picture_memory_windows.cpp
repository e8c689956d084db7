#include "core/media/picture_memory.h"

#include <windows.h>

namespace vorn {

// Large pages need a privilege that players do not have; committed pages are cheap enough.
PictureMemory::PictureMemory(std::size_t size)
{
    if (size != 0) {
        block = static_cast<std::uint8_t*>(
            VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    }
}

PictureMemory::~PictureMemory()
{
    if (block != nullptr) {
        VirtualFree(block, 0, MEM_RELEASE);
    }
}

} // namespace vorn
