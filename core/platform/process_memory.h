#pragma once

namespace vorn::platform {

// Hands back to the system the memory the allocator keeps for later after large structures were
// let go (glibc keeps freed pages inside its heap until a later allocation takes them; the
// Windows heap is asked to give up what it holds free). A long list's planning builds and drops
// tens of MB in a few moments, which the rest of the pass would otherwise carry as its size.
void returnFreedMemory();

} // namespace vorn::platform
