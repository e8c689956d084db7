#pragma once

#include "core/updater/fetch/wrong_servers.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vorn {

// The fetches of one pass that each server was given and that have not ended, by its place
// among the list's servers. Files go to the first server, in the list's order, that has fewer
// than `spreadFrom` of them (as many as it serves at once), else to the least busy: so a pass of
// a few files asks the list's own server as before, a pass of many spreads them over every
// server, and a slow one, whose fetches last longer, gets fewer. Used only on the transfer loop's
// thread.
class ServerLoad final {
public:
    explicit ServerLoad(std::size_t spreadFrom)
        : spreadFrom(spreadFrom)
    {
    }

    // The server for the next fetch among `count` servers that `wrong` does not name, which is
    // then one fetch busier; 0 when every one is named.
    std::size_t pick(std::size_t count, const WrongServers* wrong)
    {
        if (given.size() < count) {
            given.resize(count, 0);
        }
        std::size_t best = count;
        for (std::size_t i = 0; i < count; ++i) {
            if (wrong != nullptr && wrong->marked(i)) {
                continue;
            }
            if (given[i] < spreadFrom) {
                best = i;
                break;
            }
            if (best == count || given[i] < given[best]) {
                best = i;
            }
        }
        if (best == count) {
            return 0;
        }
        ++given[best];
        return best;
    }

    // A fetch that pick() gave `server` has ended.
    void ended(std::size_t server)
    {
        if (server < given.size() && given[server] > 0) {
            --given[server];
        }
    }

private:
    std::size_t spreadFrom;
    std::vector<std::size_t> given;
};

} // namespace vorn
