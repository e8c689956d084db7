#pragma once

#include <cstddef>
#include <vector>

namespace vorn {

// The servers of one pass that sent a wrong copy of a file, by their place among the list's
// servers (0 the list's base, then its mirrors in order): no later transfer of the pass asks
// them again. Used only on the transfer loop's thread.
class WrongServers final {
public:
    void mark(std::size_t server)
    {
        if (wrong.size() <= server) {
            wrong.resize(server + 1, false);
        }
        wrong[server] = true;
    }

    bool marked(std::size_t server) const { return server < wrong.size() && wrong[server]; }

private:
    std::vector<bool> wrong;
};

} // namespace vorn
