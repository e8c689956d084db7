// Another process that holds a lock file: takes platform::FileLock on the path it is given,
// prints "held" (or "busy", or "unavailable") and then waits until it is killed, or 60 seconds.
#include "core/platform/file_lock.h"

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: lock_holder <lock file>\n", stderr);
        return 2;
    }
    const vorn::platform::FileLock lock(argv[1]);
    using State = vorn::platform::FileLock::State;
    const State state = lock.state();
    std::puts(state == State::Held ? "held" : state == State::Busy ? "busy" : "unavailable");
    std::fflush(stdout);
    if (state == State::Held) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
    }
    return 0;
}
