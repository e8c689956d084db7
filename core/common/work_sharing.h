#pragma once

#include <cstddef>
#include <functional>

namespace vorn {

// Runs `work(0)` ... `work(count - 1)` on the calling thread and up to seven helper threads, one
// item at a time each, and returns when all are done. Items must be independent of each other.
// Returns false when an item returned false or threw; the remaining items are then skipped.
bool shareAmongCores(std::size_t count, const std::function<bool(std::size_t index)>& work);

} // namespace vorn
