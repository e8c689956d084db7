#include "core/platform/process_memory.h"

#include <malloc.h>

namespace vorn::platform {

void returnFreedMemory()
{
    _heapmin();
}

} // namespace vorn::platform
