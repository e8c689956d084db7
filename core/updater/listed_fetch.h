#pragma once

#include "core/common/result.h"
#include "core/net/http_client.h"
#include "core/net/transfer_loop.h"
#include "core/updater/fetch_task.h"
#include "core/updater/staged_file.h"
#include "core/updater/staging.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorn {

// The part of a cut transfer that a later pass may continue.
struct KeptPart {
    std::uint64_t bytes = 0;
    std::string validator;
};

// One listed file to fetch.
struct ListedFetch {
    std::string url;    // requested as listed
    std::string path;   // the target, cleaned, relative to the working directory
    std::string sha256; // the listed digest; the whole file must match it, letter case aside
    net::HttpLimits limits;
};

// The kept part beside a listed file's target that an earlier pass left for this fetch: its record
// names the same path, URL and digest and the staging file holds at least its bytes. Anything
// else at the two staging names is removed (regular files only) and nothing is returned.
std::optional<KeptPart> findKeptPart(const ListedFetch& fetch);

// Fetches one listed file into its staging file (see staging.h) over a TransferLoop, without
// touching the target. With a kept part it asks for the rest with "Range: bytes=<n>-" and
// "If-Range: <validator>": a 206 whose Content-Range starts at n appends to it, a 416 whose
// Content-Range says the file has n bytes finds it whole, a 200 starts again from zero; a 206
// that does not fit, or a whole file that does not match the digest, starts once more from zero
// with a plain request. A fresh request takes only a 200. When the transfer ends before its body
// did (a broken connection, a stall, a cancel) after an answer that carried a strong ETag or a
// Last-Modified, the staging file stays with its record (also rewritten every few MiB, for a
// process that is killed); a kept part that no answer replaced stays as it was; on every other
// failure both go. Errors as downloadFile's, with their kinds. Lives on the loop's thread.
class ListedFetchTask final : public FetchTask {
public:
    ListedFetchTask(ListedFetch fetch, std::optional<KeptPart> kept);
    ~ListedFetchTask() override;
    ListedFetchTask(const ListedFetchTask&) = delete;
    ListedFetchTask& operator=(const ListedFetchTask&) = delete;

    void start(net::TransferLoop& loop, std::function<void()> finished,
               bool urgent = false) override;
    void cancel() override;

    bool started() const override { return loop != nullptr; }
    bool done() const override { return outcome.has_value(); }
    std::optional<ErrorKind> failure() const override
    {
        return outcome && !outcome->ok() ? std::optional(outcome->error().kind) : std::nullopt;
    }
    const TransferCounters& counters() const override { return progress; }
    StagedFile* staged() override { return outcome && outcome->ok() ? &outcome->value() : nullptr; }
    Result<StagedFile> take() override;

private:
    class Request;
    void attempt(std::optional<KeptPart> keptPart, bool urgent);
    void settle(const Result<net::HttpResponse>& response);

    const ListedFetch fetch;
    const StagingNames names;
    std::optional<KeptPart> kept;
    net::TransferLoop* loop = nullptr;
    std::function<void()> finished;
    std::unique_ptr<Request> request;
    std::optional<net::TransferLoop::Id> id;
    int attempts = 0;
    TransferCounters progress;
    std::optional<Result<StagedFile>> outcome;
};

} // namespace vorn
