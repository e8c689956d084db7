#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vorn {

// Works on blocks off the thread that fills them: that thread takes a free block, fills it and
// submits it; one helper thread works through the submitted blocks in order and frees them
// again. With a few blocks in flight, reading or receiving the next block overlaps with hashing
// the last. The queues are guarded by `mutex`; what `work` touches is the helper's until finish()
// or the destructor has joined it.
template <class Block> class BlockPipeline final {
public:
    // Starts the helper; std::system_error when no thread can be made.
    BlockPipeline(std::vector<Block> blocks, std::function<void(Block&)> work)
        : work(std::move(work))
    {
        for (Block& block : blocks) {
            free.push_back(std::move(block));
        }
        helper = std::thread([this] { run(); });
    }
    // Ends the helper; blocks still waiting for it are dropped unworked.
    ~BlockPipeline() { stop(Waiting::Drop); }
    BlockPipeline(const BlockPipeline&) = delete;
    BlockPipeline& operator=(const BlockPipeline&) = delete;

    // A block to fill, once one is free.
    Block take()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return !free.empty(); });
        Block block = std::move(free.front());
        free.pop_front();
        return block;
    }

    void submit(Block block)
    {
        {
            std::lock_guard lock(mutex);
            full.push_back(std::move(block));
        }
        changed.notify_all();
    }

    // Returns once every block submitted has been worked on; the helper has ended.
    void finish() { stop(Waiting::WorkThrough); }

private:
    enum class Waiting { Drop, WorkThrough };
    void stop(Waiting waiting)
    {
        if (!helper.joinable()) {
            return;
        }
        {
            std::lock_guard lock(mutex);
            if (waiting == Waiting::Drop) {
                full.clear();
            }
            closing = true;
        }
        changed.notify_all();
        helper.join();
    }

    void run()
    {
        for (;;) {
            Block block;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] { return closing || !full.empty(); });
                if (full.empty()) {
                    return;
                }
                block = std::move(full.front());
                full.pop_front();
            }
            work(block);
            {
                std::lock_guard lock(mutex);
                free.push_back(std::move(block));
            }
            changed.notify_all();
        }
    }

    const std::function<void(Block&)> work;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Block> free; // guarded
    std::deque<Block> full; // guarded
    bool closing = false;   // guarded
    std::thread helper;
};

} // namespace vorn
