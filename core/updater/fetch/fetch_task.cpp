/*
 * Keeps the state and outcome of a fetch task. running() stores the loop and the callback;
 * succeed(), fail() and needWholeFile() store what they have to before end() sets the state and
 * calls back. take() empties the file slot, so a second call returns `failure`.
 */
#include "core/updater/fetch/fetch_task.h"

#include <utility>

namespace vorn {

Result<StagedFile> FetchTask::take()
{
    if (file) {
        StagedFile taken = std::move(*file);
        file.reset();
        return taken;
    }
    return failure;
}

void FetchTask::running(net::TransferLoop& on, std::function<void()> finishedCall)
{
    loop = &on;
    whenFinished = std::move(finishedCall);
    current = State::Running;
}

void FetchTask::succeed(StagedFile received)
{
    file.emplace(std::move(received));
    end(State::Received);
}

void FetchTask::fail(Error error)
{
    failure = std::move(error);
    end(State::Failed);
}

void FetchTask::needWholeFile()
{
    end(State::WholeFileNeeded);
}

void FetchTask::end(State state)
{
    current = state;
    // Called last: the pass may act on the outcome at once.
    if (whenFinished) {
        whenFinished();
    }
}

} // namespace vorn
