/*
 * Hands out the indexes below count through a shared atomic counter to at most eight threads, the
 * caller among them, so work must bear concurrent calls. A false result or an exception stops
 * further items, while those already running finish. Every helper is joined before returning,
 * because the helpers use local variables by reference.
 */
#include "core/common/work_sharing.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace vorn {

bool shareAmongCores(std::size_t count, const std::function<bool(std::size_t index)>& work)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto takeItems = [&]() noexcept {
        try {
            for (std::size_t i = next++; i < count && !failed; i = next++) {
                if (!work(i)) {
                    failed = true;
                }
            }
        } catch (...) {
            failed = true;
        }
    };
    const std::size_t cores = std::max(std::thread::hardware_concurrency(), 1u);
    // With 16 cores and 3 items there are 3 workers, so 2 helpers beside the caller; with no items
    // there are none.
    const std::size_t workers = std::min<std::size_t>({cores, count, 8});
    const std::size_t helpers = workers > 0 ? workers - 1 : 0;
    std::vector<std::thread> threads;
    try {
        threads.reserve(helpers);
        for (std::size_t i = 0; i < helpers; ++i) {
            threads.emplace_back(takeItems);
        }
    } catch (...) {
        // Fewer helpers than hoped for: the calling thread takes the rest.
    }
    takeItems();
    for (std::thread& thread : threads) {
        thread.join();
    }
    return !failed;
}

} // namespace vorn
