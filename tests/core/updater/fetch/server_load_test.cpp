#include "core/updater/fetch/server_load.h"
#include "core/updater/fetch/wrong_servers.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace vorn {
namespace {

// The list's own server takes fetches until it has as many as it serves at once; then the least
// busy takes the next, the first of equals; an ended fetch makes room; a wrong server gets none.
TEST(ServerLoad, FillsTheFirstServerThenTheLeastBusy)
{
    ServerLoad load(2);
    WrongServers wrong;
    std::vector<std::size_t> picked;
    picked.reserve(7);
    for (int i = 0; i < 7; ++i) {
        picked.push_back(load.pick(3, &wrong));
    }
    EXPECT_EQ(picked, (std::vector<std::size_t>{0, 0, 1, 1, 2, 2, 0}));
    load.ended(2);
    load.ended(2);
    EXPECT_EQ(load.pick(3, &wrong), 2U);
    wrong.mark(2);
    wrong.mark(0);
    EXPECT_EQ(load.pick(3, &wrong), 1U);
    EXPECT_EQ(load.pick(3, &wrong), 1U);
    wrong.mark(1);
    EXPECT_EQ(load.pick(3, &wrong), 0U); // every one named: the list's own
    // Ending more than were given changes nothing.
    ServerLoad fresh(1);
    fresh.ended(0);
    EXPECT_EQ(fresh.pick(2, nullptr), 0U);
    EXPECT_EQ(fresh.pick(2, nullptr), 1U);
}

} // namespace
} // namespace vorn
