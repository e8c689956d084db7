#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vorn {

// Starts the disk's writing of installed files on a helper thread, in the order they were added,
// so that the disk works while the pass goes on and the batch flush at its end waits only for the
// last of it: left to the system, a fresh install's gigabyte would still be in memory at that
// flush. Only a hint to the system, never a flush: durability stays the batch flush's. The
// helper starts with the first file. The shared state is guarded by `mutex`.
class WritebackQueue final {
public:
    using Start = std::function<void(const std::filesystem::path& file)>;

    // `start` is called on the helper thread for each file (platform::startWritebackOf); without
    // one, nothing is done.
    explicit WritebackQueue(Start start);
    ~WritebackQueue();
    WritebackQueue(const WritebackQueue&) = delete;
    WritebackQueue& operator=(const WritebackQueue&) = delete;

    void add(std::filesystem::path file);
    // Hands the files added so far to `start` and ends the helper; nothing is added afterwards.
    void finish();
    // Drops the files not handed to `start` yet and ends the helper; nothing is added afterwards.
    void stop();

private:
    enum class Waiting { Drop, HandOn };
    void end(Waiting waiting);
    void work(const std::stop_token& stopping);

    const Start start;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::vector<std::filesystem::path> files; // guarded
    bool stopped = false;                     // guarded: nothing more is taken
    bool draining = false;                    // guarded: the helper ends once all are handed on
    std::optional<std::jthread> helper;       // made by the first add
};

} // namespace vorn
