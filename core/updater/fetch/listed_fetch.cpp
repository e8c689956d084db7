#include "core/updater/fetch/listed_fetch.h"

#include "core/common/file_io.h"
#include "core/common/log.h"
#include "core/net/content_range.h"
#include "core/platform/file_ops.h"
#include "core/updater/hashing/hashing_writer.h"
#include "core/updater/install/install.h"
#include "core/updater/list/file_list.h"
#include "core/updater/staging/staging.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// A resume record is brought up to date after this many more bytes reached the staging file.
constexpr std::uint64_t recordStep = std::uint64_t{8} * 1024 * 1024;
// Bodies shorter than this are not worth a record until they are cut; longer ones have one from
// their start.
constexpr std::uint64_t recordFrom = std::uint64_t{1024} * 1024;

// The error of a response that declares a file of `declared` bytes, where the list allows
// `fetch`'s; none when it fits.
Status checkDeclaredSize(const ListedFetch& fetch, std::optional<std::uint64_t> declared)
{
    if (!declared) {
        return {};
    }
    if (fetch.size && *declared != *fetch.size) {
        return Error{"dosya boyutu listedekiyle uyuşmuyor (sunucu " + std::to_string(*declared) +
                         " byte, liste " + std::to_string(*fetch.size) + " byte)",
                     ErrorKind::DigestMismatch};
    }
    if (!fetch.size && *declared > maxUnlistedFileSize) {
        return Error{net::bodyLimitText(maxUnlistedFileSize), ErrorKind::TooLarge};
    }
    return {};
}

// The error of a body that ran past what the list allows.
Error bodyTooLong(const ListedFetch& fetch)
{
    if (fetch.size) {
        return Error{"dosya listedeki boyutu aşıyor (" + std::to_string(*fetch.size) + " byte)",
                     ErrorKind::TooLarge};
    }
    return Error{net::bodyLimitText(maxUnlistedFileSize), ErrorKind::TooLarge};
}

// Whether another server may not have the failure: not for a stop, or for the local disk's.
bool failsOver(ErrorKind kind)
{
    return kind != ErrorKind::Cancelled && kind != ErrorKind::Disk && kind != ErrorKind::DiskFull;
}

// Whether the server sent a copy that is not the listed file.
bool wrongCopy(ErrorKind kind)
{
    return kind == ErrorKind::DigestMismatch || kind == ErrorKind::TooLarge;
}

} // namespace

// One request of a ListedFetchTask: with a kept part a ranged one, otherwise a plain one. Its
// phases: AwaitingHead until accept() has judged the response's head, then Receiving (the body
// continues the kept part, cut to its recorded length and hashed again, or fills a new part file)
// or KeptWhole (a 416: the kept part is the file, no body is written), or Failed, or StartAgain
// (a plain request may still succeed). complete() ends it: a whole body is checked against the
// listed digest and becomes a StagedFile; a failure removes the staging file and record unless
// `onFailure` says a later pass can resume from them.
class ListedFetchTask::Request final {
public:
    // InMemory: the body is whole in memory, for ListedFetch::smallFiles (takeBody()).
    enum class Outcome { Received, InMemory, Failed, StartAgain };

    // Whose validator a record may keep: a later pass asks the list's own address first, for which
    // a mirror's ETag would never match, so a part from a mirror is resumed with a plain Range.
    enum class Validator { Recorded, Dropped };

    Request(const ListedFetch& fetch, const StagingNames& names, std::optional<KeptPart> kept,
            TransferCounters& counters, Validator validatorUse)
        : fetch(fetch)
        , names(names)
        , kept(std::move(kept))
        , validatorUse(validatorUse)
        , counters(counters)
    {
    }

    ~Request() { closeFiles(); }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    std::vector<std::string> requestHeaders() const
    {
        if (!kept) {
            return {};
        }
        // Without a validator the Range is plain: should the file have changed on the server,
        // the listed digest refuses the result and the file is fetched again whole.
        std::vector<std::string> headers = {"Range: bytes=" + std::to_string(kept->bytes) + "-"};
        if (!kept->validator.empty()) {
            headers.push_back("If-Range: " + kept->validator);
        }
        return headers;
    }

    bool accept(const net::HttpResponse& response)
    {
        if (phase != Phase::AwaitingHead) {
            return phase == Phase::Receiving || phase == Phase::KeptWhole;
        }
        if (kept) {
            if (response.status == 206 || response.status == 416) {
                return acceptKeptPart(response);
            }
            if (response.status == 200) {
                // The server ignores ranges, or the file changed since: from the start.
                discardStaging(names);
                kept.reset();
            } else {
                // The part stays for a later pass; the server may only be down for now.
                onFailure = OnFailure::KeepForResume;
                return fail(
                    Error{"sunucu hatası: " + response.statusText(), ErrorKind::HttpStatus});
            }
        }
        if (response.status != 200) {
            return fail(Error{"sunucu hatası: " + response.statusText(), ErrorKind::HttpStatus});
        }
        std::optional<std::uint64_t> length;
        if (const auto header = response.header("Content-Length")) {
            length = net::readCount(*header);
        }
        if (auto status = checkDeclaredSize(fetch, length); !status.ok()) {
            return fail(status.error());
        }
        if (validatorUse == Validator::Recorded) {
            validator = strongValidator(response.header("ETag"), response.header("Last-Modified"));
        }
        if (takeInMemory()) {
            // The target's folders and the staging file are made where the body goes.
            phase = Phase::Receiving;
            recordState = canRecord() ? RecordState::NotWritten : RecordState::Impossible;
            begin(length ? length : fetch.size);
            return true;
        }
        if (auto status = prepareTarget(fetch.path, formerPermissions); !status.ok()) {
            return fail(status.error());
        }
        if (auto status = createPart(); !status.ok()) {
            return fail(status.error());
        }
        recordState = canRecord() ? RecordState::NotWritten : RecordState::Impossible;
        const std::optional<std::uint64_t> expected = length ? length : fetch.size;
        // A body worth a record has one from its start, brought up to date in place as it goes: a
        // volume that fills under it would leave no room to make one, and what was written would
        // be lost.
        if (expected && *expected >= recordFrom) {
            writeRecord(offset);
        }
        begin(expected);
        return true;
    }

    bool receive(const net::HttpResponse& response, std::string_view chunk)
    {
        if (phase == Phase::AwaitingHead && !accept(response)) {
            return false;
        }
        if (phase != Phase::Receiving) {
            // The body of a 416 says nothing about the file.
            return phase == Phase::KeptWhole;
        }
        const std::uint64_t had = inMemory() ? memory.size() : writer->appended();
        if (offset + had + chunk.size() > fetch.size.value_or(maxUnlistedFileSize)) {
            return fail(bodyTooLong(fetch));
        }
        if (inMemory()) {
            memory.append(chunk);
            counters.done = memory.size();
            return true;
        }
        if (!writer->append(chunk)) {
            keepWrittenOnFullDisk(writer->writeErrorKind());
            return fail(Error{"yazma hatası: " + writer->writeError(), writer->writeErrorKind()});
        }
        counters.done = offset + writer->appended();
        // The first MiB is recorded, then every recordStep: a record made as the body began
        // holds none of it yet.
        if (recordState != RecordState::Impossible &&
            writer->size() >= (recordedAt == 0 ? recordFrom : recordedAt + recordStep)) {
            writeRecord(offset + writer->size());
        }
        return true;
    }

    // Ends the request: on success the staging file waits for its install.
    Outcome complete(const Result<net::HttpResponse>& response, std::optional<StagedFile>& staged)
    {
        if (phase == Phase::Failed || phase == Phase::StartAgain) {
            return settleFailure();
        }
        if (!response) {
            // A cancel keeps its kind: the caller tells a stop from a failure by it.
            const ErrorKind kind = response.error().kind == ErrorKind::Cancelled ||
                                           response.error().kind == ErrorKind::Stalled
                                       ? response.error().kind
                                       : ErrorKind::Network;
            const bool answered = phase != Phase::AwaitingHead;
            // Before any response a kept part is as it was; after one, what arrived is kept when
            // a record lets a later pass ask for the rest, however the transfer ended.
            if (answered ? keepReceived() : kept.has_value()) {
                onFailure = OnFailure::KeepForResume;
            }
            fail(Error{(answered ? "yazma hatası: " : "indirme hatası: ") + response.error().text,
                       kind});
            return settleFailure();
        }
        if (phase == Phase::AwaitingHead && !accept(*response)) {
            return settleFailure();
        }
        if (inMemory()) {
            counters.done = memory.size();
            return Outcome::InMemory;
        }
        // The disk flush is the StagedFile's, off the transfer loop's thread.
        auto digest = finishStagingFile(*writer, part, fetch.path, DiskFlush::Later);
        if (!digest) {
            keepWrittenOnFullDisk(digest.error().kind);
            fail(digest.error());
            return settleFailure();
        }
        const std::uint64_t size = offset + writer->size();
        if (auto status = checkDigest(*digest, size, fetch.sha256); !status.ok()) {
            fail(status.error());
            // A kept part may be what spoiled the file: one more try from the start.
            if (offset > 0) {
                phase = Phase::StartAgain;
            }
            return settleFailure();
        }
        counters.done = size;
        // Should the process end before the install, the next pass finds the part whole. The
        // writer's helpers may have written the last MiB only now.
        if (record != nullptr || size >= recordFrom) {
            writeRecord(size);
        }
        closeFiles();
        staged.emplace(stagingPath, recordState == RecordState::Written ? names.record : fs::path(),
                       fetch.path, formerPermissions, StagedFile::OnDisk::NotYet);
        stagingPath.clear();
        recordState = RecordState::Impossible;
        return Outcome::Received;
    }

    const Status& error() const { return failure; }

    // After Outcome::InMemory: the body for ListedFetch::smallFiles, and the bytes of their budget
    // it holds, which go with it.
    std::pair<SmallBody, std::size_t> takeBody()
    {
        SmallBody body{std::move(memory), fetch.path, names, fetch.sha256};
        memory = std::string();
        return {std::move(body), std::exchange(memoryReserved, 0)};
    }

private:
    bool inMemory() const { return memoryReserved > 0; }

    // Whether the body is taken in memory: a small one, while the budget of the writers has room
    // for its listed size.
    bool takeInMemory()
    {
        if (fetch.smallFiles == nullptr || !fetch.size || *fetch.size == 0 ||
            *fetch.size > HashingWriter::helpedBodySize ||
            !fetch.smallFiles->reserve(static_cast<std::size_t>(*fetch.size))) {
            return false;
        }
        memoryReserved = static_cast<std::size_t>(*fetch.size);
        memory.reserve(memoryReserved);
        return true;
    }

    // Writes a body cut on its way from memory to a staging file, as if it had been written as it
    // arrived; false when that cannot be done.
    bool spill()
    {
        const std::string received = std::exchange(memory, std::string());
        dropMemory();
        if (!prepareTarget(fetch.path, formerPermissions).ok() || !createPart().ok()) {
            return false;
        }
        recordState = canRecord() ? RecordState::NotWritten : RecordState::Impossible;
        return writer->append(received);
    }

    void dropMemory()
    {
        memory = std::string();
        if (memoryReserved > 0) {
            fetch.smallFiles->release(std::exchange(memoryReserved, 0));
        }
    }

    bool fail(Error error)
    {
        failure = std::move(error);
        phase = Phase::Failed;
        return false;
    }

    // After a cut: whether what arrived stays for a later pass, with its record up to date.
    bool keepReceived()
    {
        if (inMemory() && !spill()) {
            return false;
        }
        if (recordState == RecordState::Impossible || !writer->finish().ok()) {
            return false;
        }
        writeRecord(offset + writer->size());
        return recordState == RecordState::Written;
    }

    // A volume that filled may have room at the next pass, which goes on from what was written
    // before the write that failed, when the record can say how much that is.
    void keepWrittenOnFullDisk(ErrorKind kind)
    {
        if (kind != ErrorKind::DiskFull || recordState == RecordState::Impossible) {
            return;
        }
        writeRecord(offset + writer->size());
        if (recordState == RecordState::Written) {
            onFailure = OnFailure::KeepForResume;
        }
    }

    // Whether a record can describe this transfer: a staging name that a later pass finds. The
    // validator may be empty (a server that sends neither ETag nor Last-Modified).
    bool canRecord() const
    {
        return partName == PartName::Derived &&
               formatResumeRecord({fetch.path, fetch.url, fetch.sha256, validator, 0}).has_value();
    }

    bool acceptKeptPart(const net::HttpResponse& response)
    {
        const auto range = net::parseContentRange(response.header("Content-Range"));
        std::optional<std::uint64_t> total;
        if (response.status == 206) {
            if (!range || !range->first || *range->first != kept->bytes) {
                phase = Phase::StartAgain;
                return false;
            }
            total = range->total;
            if (!total) {
                if (const auto header = response.header("Content-Length")) {
                    if (const auto length = net::readCount(*header)) {
                        total = *length + kept->bytes;
                    }
                }
            }
        } else {
            // 416: nothing follows the kept part, which is whole when the server counts as many
            // bytes.
            if (!range || range->first || range->total != kept->bytes) {
                phase = Phase::StartAgain;
                return false;
            }
            total = kept->bytes;
        }
        if (auto status = checkDeclaredSize(fetch, total); !status.ok()) {
            // The part stays: the server may not have the listed file yet.
            onFailure = OnFailure::KeepForResume;
            return fail(status.error());
        }
        if (auto status = prepareTarget(fetch.path, formerPermissions); !status.ok()) {
            return fail(status.error());
        }
        std::error_code error;
        platform::resizeFile(names.part, kept->bytes, error);
        if (!error) {
            part = openFile(names.part, "a+b");
        }
        if (error || part == nullptr) {
            const std::string text =
                error ? "resize " + pathToUtf8(names.part) + ": " + error.message()
                      : fileErrorText("open", pathToUtf8(names.part), errno);
            return fail(Error{"dosya oluşturulamadı: " + text, ErrorKind::Disk});
        }
        stagingPath = names.part;
        std::setvbuf(part, nullptr, _IONBF, 0);
        writer.emplace(part, fetch.path);
        phase = response.status == 416 ? Phase::KeptWhole : Phase::Receiving;
        if (!writer->hashExisting(kept->bytes)) {
            return fail(Error{"yazma hatası: " + writer->writeError(), writer->writeErrorKind()});
        }
        offset = kept->bytes;
        validator = kept->validator;
        recordState = canRecord() ? RecordState::NotWritten : RecordState::Impossible;
        // The record is made again, so that it is always one this transfer created.
        writeRecord(offset);
        begin(total ? total : fetch.size);
        return true;
    }

    Status createPart()
    {
        part = freeStagingName(names.part) ? openFile(names.part, "wbx") : nullptr;
        if (part != nullptr) {
            stagingPath = names.part;
        } else {
            // The name could not be freed: this transfer cannot be resumed.
            partName = PartName::Random;
            part = createRandomStagingFile(fetch.path, stagingPath);
            if (part == nullptr) {
                return Error{"dosya oluşturulamadı: " + fileErrorText("open", fetch.path, errno),
                             ErrorKind::Disk};
            }
        }
        std::setvbuf(part, nullptr, _IONBF, 0);
        writer.emplace(part, fetch.path);
        phase = Phase::Receiving;
        return {};
    }

    void begin(std::optional<std::uint64_t> total)
    {
        counters.total = total.value_or(unknownSize);
        counters.done = offset;
        counters.answered = true;
    }

    // Brings the record up to date in place: its length never changes, so one write replaces it.
    void writeRecord(std::uint64_t bytes)
    {
        if (recordState == RecordState::Impossible) {
            return;
        }
        const auto text =
            formatResumeRecord({fetch.path, fetch.url, fetch.sha256, validator, bytes});
        if (!text) {
            return;
        }
        if (rewriteResumeRecord(record, names.record, *text)) {
            recordState = RecordState::Written;
            recordedAt = bytes - offset;
        }
    }

    void closeFiles()
    {
        dropMemory();
        writer.reset();
        if (part != nullptr) {
            std::fclose(part);
            part = nullptr;
        }
        if (record != nullptr) {
            std::fclose(record);
            record = nullptr;
        }
    }

    // A failed request leaves its staging file and record only when a later pass can resume.
    Outcome settleFailure()
    {
        const Outcome outcome = phase == Phase::StartAgain ? Outcome::StartAgain : Outcome::Failed;
        closeFiles();
        if (onFailure == OnFailure::KeepForResume &&
            (stagingPath.empty() || stagingPath == names.part)) {
            return outcome;
        }
        if (!stagingPath.empty()) {
            std::error_code ignored;
            platform::removePath(stagingPath, ignored);
        }
        if (partName == PartName::Derived) {
            discardStaging(names);
        }
        return outcome;
    }

    enum class Phase { AwaitingHead, Receiving, KeptWhole, Failed, StartAgain };
    enum class OnFailure { Discard, KeepForResume };
    // A part file at the derived name can be resumed by a later pass; one with a random name not.
    enum class PartName { Derived, Random };
    // Whether a record can describe this transfer, and whether one was written.
    enum class RecordState { Impossible, NotWritten, Written };

    const ListedFetch& fetch;
    const StagingNames& names;
    std::optional<KeptPart> kept;
    const Validator validatorUse;
    Phase phase = Phase::AwaitingHead;
    Status failure;
    OnFailure onFailure = OnFailure::Discard;
    PartName partName = PartName::Derived;
    RecordState recordState = RecordState::Impossible;
    std::uint64_t offset = 0;
    std::string validator;
    std::optional<fs::perms> formerPermissions;
    fs::path stagingPath;
    std::FILE* part = nullptr;
    std::optional<HashingWriter> writer;
    std::FILE* record = nullptr;
    std::uint64_t recordedAt = 0;
    // A small body until it is whole, and the bytes of ListedFetch::smallFiles's budget it holds.
    std::string memory;
    std::size_t memoryReserved = 0;
    TransferCounters& counters;
};

ListedFetchTask::ListedFetchTask(ListedFetch fetch, std::optional<KeptPart> kept)
    : fetch(std::move(fetch))
    , names(stagingNamesFor(this->fetch.path))
    , kept(std::move(kept))
    // A kept part's record and validator are the list's own address's.
    , source(this->kept || this->fetch.firstSource >= this->fetch.sources.size()
                 ? 0
                 : this->fetch.firstSource)
{
}

ListedFetchTask::~ListedFetchTask()
{
    detach();
    cancel();
}

void ListedFetchTask::start(net::TransferLoop& onLoop, std::function<void()> finished,
                            QueuePlace place)
{
    running(onLoop, std::move(finished));
    std::optional<KeptPart> keptPart = std::exchange(kept, std::nullopt);
    if (!sourceUsable(source) && nextSource() && keptPart) {
        // The kept part's validator is another server's.
        keptPart->validator.clear();
    }
    attempt(std::move(keptPart), place);
}

bool ListedFetchTask::sourceUsable(std::size_t index) const
{
    return fetch.sources.size() < 2 || fetch.wrongServers == nullptr ||
           !fetch.wrongServers->marked(index);
}

bool ListedFetchTask::nextSource()
{
    const std::size_t count = fetch.sources.size();
    while (tried < count) {
        source = (source + 1) % count;
        ++tried;
        if (sourceUsable(source)) {
            startedAgainHere = false;
            return true;
        }
    }
    return false;
}

const std::string& ListedFetchTask::sourceURL() const
{
    return source < fetch.sources.size() ? fetch.sources[source] : fetch.url;
}

std::optional<KeptPart> ListedFetchTask::keptOnDisk() const
{
    const auto record = readResumeRecord(names.record);
    if (!record || record->path != fetch.path || record->url != fetch.url ||
        record->sha256 != fetch.sha256) {
        return std::nullopt;
    }
    std::error_code error;
    const auto partSize = fs::file_size(names.part, error);
    if (error || partSize < record->bytes) {
        return std::nullopt;
    }
    return KeptPart{record->bytes, {}};
}

void ListedFetchTask::attempt(std::optional<KeptPart> keptPart, QueuePlace place)
{
    request = std::make_unique<Request>(fetch, names, std::move(keptPart), progress,
                                        source == 0 ? Request::Validator::Recorded
                                                    : Request::Validator::Dropped);
    Request& r = *request;
    net::LoopRequest get;
    get.url = sourceURL();
    get.limits = fetch.limits;
    // A body goes to disk, and the listed digest decides it.
    get.limits.maxBody = 0;
    get.headers = r.requestHeaders();
    get.head = [&r](const net::HttpResponse& response) { return r.accept(response); };
    get.body = [&r](const net::HttpResponse& response, std::string_view chunk) {
        return r.receive(response, chunk);
    };
    get.done = [this](const Result<net::HttpResponse>& response) { settle(response); };
    id = loop->add(std::move(get), place);
}

void ListedFetchTask::settle(const Result<net::HttpResponse>& response)
{
    id.reset();
    std::optional<StagedFile> staged;
    const Request::Outcome result = request->complete(response, staged);
    if (result == Request::Outcome::StartAgain && !startedAgainHere) {
        // The kept part did not fit: once more from the start, with a plain request.
        startedAgainHere = true;
        attempt(std::nullopt, QueuePlace::Front);
        return;
    }
    if (result == Request::Outcome::InMemory) {
        auto [body, reserved] = request->takeBody();
        request.reset();
        job = fetch.smallFiles->submit(std::move(body), reserved, [this](Result<StagedFile> made) {
            written(std::move(made));
        });
        return;
    }
    const Status failure = request->error();
    request.reset();
    if (result == Request::Outcome::Received) {
        succeed(std::move(*staged));
        return;
    }
    afterFailure(failure.ok() ? Error{"indirme hatası: sunucu dosyayı baştan göndermedi",
                                      ErrorKind::HttpStatus}
                              : failure.error());
}

void ListedFetchTask::written(Result<StagedFile> staged)
{
    job.reset();
    if (staged) {
        succeed(std::move(*staged));
        return;
    }
    afterFailure(staged.error());
}

void ListedFetchTask::afterFailure(const Error& error)
{
    // The list's own server's failure is the one the player is told of, as with one server.
    if (!firstFailure || source == 0) {
        firstFailure = error;
    }
    if (failsOver(error.kind) && fetch.sources.size() > 1) {
        if (wrongCopy(error.kind) && fetch.wrongServers != nullptr) {
            fetch.wrongServers->mark(source);
        }
        const std::string failed = sourceURL();
        if (nextSource()) {
            logLine("mirror: " + failed + ": " + error.text + "; trying " + sourceURL());
            attempt(keptOnDisk(), QueuePlace::Front);
            return;
        }
    }
    fail(*firstFailure);
}

void ListedFetchTask::cancel()
{
    if (id && loop != nullptr) {
        loop->cancel(*id);
    } else if (job != nullptr) {
        fetch.smallFiles->cancel(job);
        job.reset();
        fail(Error{"yazma hatası: " + net::cancelledText(), ErrorKind::Cancelled});
    }
}

} // namespace vorn
