#include "core/updater/transfer.h"

#include "core/common/file_io.h"
#include "core/common/text.h"
#include "core/platform/file_sync.h"
#include "core/updater/staging.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Reads of a file being hashed: large enough that a spinning disk streams and the calls cost
// little. Each hashing thread holds one such buffer.
constexpr std::size_t readChunk = std::size_t{1024} * 1024;
// A body is written in blocks of this size; a few are in flight while a helper hashes them.
constexpr std::size_t blockSize = std::size_t{1024} * 1024;
constexpr std::size_t blocksInFlight = 4;

constexpr std::size_t stagingDigits = 12;
// A resume record is brought up to date after this many more bytes reached the staging file.
constexpr std::uint64_t recordStep = std::uint64_t{8} * 1024 * 1024;
// Bodies shorter than this are not worth a record until they are cut.
constexpr std::uint64_t recordFrom = std::uint64_t{1024} * 1024;

const EVP_MD* sha256Algorithm()
{
    // Looking the algorithm up costs more than hashing a small file, so it is done once.
    static const EVP_MD* algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return algorithm;
}

class Sha256 final {
public:
    Sha256()
        : context(EVP_MD_CTX_new())
    {
        ok = context != nullptr && sha256Algorithm() != nullptr &&
             EVP_DigestInit_ex(context, sha256Algorithm(), nullptr) == 1;
    }
    ~Sha256() { EVP_MD_CTX_free(context); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const char* data, std::size_t size)
    {
        ok = ok && EVP_DigestUpdate(context, data, size) == 1;
    }

    // Lower-case hexadecimal digits, or the empty text when the library failed.
    std::string hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!ok || EVP_DigestFinal_ex(context, digest, &length) != 1) {
            return {};
        }
        static constexpr char digits[] = "0123456789abcdef";
        std::string text;
        text.reserve(std::size_t{2} * length);
        for (unsigned int i = 0; i < length; ++i) {
            text += digits[digest[i] >> 4];
            text += digits[digest[i] & 0x0f];
        }
        return text;
    }

private:
    EVP_MD_CTX* context;
    bool ok = false;
};

std::string systemError(std::string_view operation, const std::string& path, int error)
{
    return std::string(operation) + " " + path + ": " + std::generic_category().message(error);
}

std::string randomSuffix()
{
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::uint64_t bits = generator();
    std::string text;
    for (std::size_t i = 0; i < stagingDigits; ++i, bits >>= 4) {
        text += digits[bits & 0x0f];
    }
    return text;
}

// Writes a body to an open file in large blocks and hashes it on the way, so the content is read
// only once. Once a body outgrows one block, hashing moves to a helper thread and overlaps with
// receiving and writing; a small body never starts one.
class HashingWriter final {
public:
    HashingWriter(std::FILE* file, std::string target)
        : file(file)
        , target(std::move(target))
    {
    }

    ~HashingWriter()
    {
        if (hasher.joinable()) {
            {
                std::lock_guard lock(mutex);
                pending.clear();
                closing = true;
            }
            changed.notify_all();
            hasher.join();
        }
    }

    HashingWriter(const HashingWriter&) = delete;
    HashingWriter& operator=(const HashingWriter&) = delete;

    // False once a write has failed; writeError() tells why.
    bool append(std::string_view data)
    {
        while (!data.empty() && !failure) {
            if (current == nullptr) {
                current = newBlock();
            }
            const std::size_t taken = std::min(data.size(), blockSize - filled);
            std::copy_n(data.data(), taken, current + filled);
            filled += taken;
            data.remove_prefix(taken);
            if (filled == blockSize) {
                submit(true);
            }
        }
        return !failure;
    }

    // Writes what is left and returns the digest of everything appended.
    Result<std::string> finish()
    {
        if (!failure && filled > 0) {
            submit(false);
        }
        if (hasher.joinable()) {
            {
                std::lock_guard lock(mutex);
                closing = true;
            }
            changed.notify_all();
            hasher.join();
        }
        if (failure) {
            return Error{*failure};
        }
        std::string digest = sha.hex();
        if (digest.empty()) {
            return Error{"sha256: " + target};
        }
        return digest;
    }

    // Hashes the first `bytes` bytes of the file, which continues after them; before any append.
    bool hashExisting(std::uint64_t bytes)
    {
        thread_local const std::unique_ptr<char[]> buffer =
            std::make_unique_for_overwrite<char[]>(readChunk);
        if (std::fseek(file, 0, SEEK_SET) != 0) {
            failure = systemError("seek", target, errno);
            return false;
        }
        for (std::uint64_t left = bytes; left > 0;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, readChunk));
            const std::size_t got = std::fread(buffer.get(), 1, want, file);
            if (got != want) {
                failure = std::ferror(file) != 0 ? systemError("read", target, errno)
                                                 : "read " + target + ": the kept part is short";
                return false;
            }
            sha.update(buffer.get(), got);
            left -= got;
        }
        // Reading and then writing a stream needs a positioning call in between.
        if (std::fseek(file, 0, SEEK_END) != 0) {
            failure = systemError("seek", target, errno);
            return false;
        }
        return true;
    }

    // Bytes written to the file so far, and bytes taken, some perhaps not yet written.
    std::uint64_t size() const { return total; }
    std::uint64_t appended() const { return total + filled; }
    const std::string& writeError() const { return *failure; }

private:
    char* newBlock()
    {
        blocks.push_back(std::make_unique_for_overwrite<char[]>(blockSize));
        return blocks.back().get();
    }

    void submit(bool more)
    {
        if (!hasher.joinable() && !more) {
            sha.update(current, filled);
        } else {
            if (!hasher.joinable()) {
                for (std::size_t i = 1; i < blocksInFlight; ++i) {
                    spare.push_back(newBlock());
                }
                hasher = std::thread([this] { hashBlocks(); });
            }
            {
                std::lock_guard lock(mutex);
                pending.emplace_back(current, filled);
            }
            changed.notify_all();
        }
        // The helper only reads the block, so it is written meanwhile.
        if (std::fwrite(current, 1, filled, file) != filled) {
            failure = systemError("write", target, errno);
        }
        total += filled;
        filled = 0;
        if (more && hasher.joinable()) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return !spare.empty(); });
            current = spare.back();
            spare.pop_back();
        }
    }

    // Runs on the helper thread; `sha` belongs to it until it is joined.
    void hashBlocks()
    {
        for (;;) {
            std::pair<char*, std::size_t> block;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] { return closing || !pending.empty(); });
                if (pending.empty()) {
                    return;
                }
                block = pending.front();
                pending.pop_front();
            }
            sha.update(block.first, block.second);
            {
                std::lock_guard lock(mutex);
                spare.push_back(block.first);
            }
            changed.notify_all();
        }
    }

    std::FILE* file;
    std::string target;
    Sha256 sha;
    std::vector<std::unique_ptr<char[]>> blocks;
    char* current = nullptr;
    std::size_t filled = 0;
    std::uint64_t total = 0;
    std::optional<std::string> failure;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<char*, std::size_t>> pending;
    std::vector<char*> spare;
    bool closing = false;
    std::thread hasher;
};

// Checks the target as writing it in place would, once the answer is known to be a file: creates
// its folders, and refuses a folder or a file that cannot be opened for writing. The target is not
// changed; the permission bits of an existing one are kept for its replacement.
Status prepareTarget(const std::string& target, std::optional<fs::perms>& formerPermissions)
{
    const fs::path targetPath = pathFromUtf8(target);
    const fs::path folder = targetPath.parent_path();
    std::error_code error;
    if (!folder.empty()) {
        fs::create_directories(folder, error);
        if (error) {
            return Error{"klasör oluşturulamadı: mkdir " + pathToUtf8(folder) + ": " +
                         error.message()};
        }
    }
    const fs::file_status status = fs::status(targetPath, error);
    if (fs::is_directory(status)) {
        return Error{"dosya oluşturulamadı: " + systemError("open", target, EISDIR)};
    }
    if (fs::exists(status)) {
        std::FILE* probe = openFile(target, "r+b");
        if (probe == nullptr) {
            return Error{"dosya oluşturulamadı: " + systemError("open", target, errno)};
        }
        std::fclose(probe);
        formerPermissions = status.permissions();
    }
    return {};
}

// Creates a staging file with a name of its own beside the target ("wbx": never an existing
// file, and never through a link).
std::FILE* createRandomStagingFile(const std::string& target, fs::path& stagingPath)
{
    const fs::path folder = pathFromUtf8(target).parent_path();
    std::FILE* file = nullptr;
    int openError = 0;
    for (int attempt = 0; attempt < 8 && file == nullptr; ++attempt) {
        stagingPath = folder / (".vorn-" + randomSuffix() + ".part");
        file = openFile(stagingPath, "wbx");
        openError = errno;
        if (file == nullptr && openError != EEXIST) {
            break;
        }
    }
    if (file == nullptr) {
        stagingPath.clear();
        errno = openError;
    }
    return file;
}

std::string mismatchText(const std::string& expected, const std::string& digest)
{
    return "indirilen dosyanın SHA-256 özeti listedekiyle uyuşmuyor (beklenen " + expected +
           ", gelen " + digest + ")";
}

// Writes what is left of a body, puts the file on disk and closes it; then the digest decides.
// `file` is closed and cleared on every path.
Result<std::string> finishStagingFile(HashingWriter& writer, std::FILE*& file,
                                      const std::string& target)
{
    auto digest = writer.finish();
    if (!digest) {
        return Error{"yazma hatası: " + digest.error().text};
    }
    // Renamed before its content reached the disk, a power cut could leave the target empty.
    if (auto flushed = platform::flushToDisk(file, target); !flushed.ok()) {
        return Error{"yazma hatası: " + flushed.error().text};
    }
    const int closed = std::fclose(file);
    file = nullptr;
    // A file the system could not finish writing must not replace a good one.
    if (closed != 0) {
        return Error{"yazma hatası: " + systemError("close", target, errno)};
    }
    return digest;
}

// The checks of a whole body against the listed digest, if any.
Status checkDigest(const std::string& digest, std::uint64_t size,
                   const std::optional<std::string>& expected)
{
    const bool matches = expected && equalsIgnoringAsciiCase(digest, *expected);
    // An empty file is listed with the digest of the empty input; without it, an empty body is
    // taken for a server that sent nothing.
    if (size == 0 && !matches) {
        return Error{"dosya indirilemedi (0 byte yazıldı)"};
    }
    if (expected && !matches) {
        return Error{mismatchText(*expected, digest)};
    }
    return {};
}

Status renameOver(const fs::path& part, const std::string& target,
                  const std::optional<fs::perms>& formerPermissions)
{
    std::error_code error;
    if (formerPermissions) {
        // A replaced program stays runnable.
        fs::permissions(part, *formerPermissions, error);
    }
    fs::rename(part, pathFromUtf8(target), error);
    if (error) {
        return Error{"dosya oluşturulamadı: rename " + target + ": " + error.message()};
    }
    return {};
}

// One download into a temporary file beside the target. The file is renamed over the target only
// by complete(); in every other case it is removed when the object goes.
class StagedDownload final {
public:
    StagedDownload(const std::string& target, const std::optional<std::string>& expectedSha256)
        : target(target)
        , expectedSha256(expectedSha256)
    {
    }

    ~StagedDownload() { discard(); }
    StagedDownload(const StagedDownload&) = delete;
    StagedDownload& operator=(const StagedDownload&) = delete;

    // Called once the final answer's head has arrived: from then on, what goes wrong is a failure
    // to receive and store the body.
    bool accept(const net::HttpResponse& response)
    {
        if (response.status != 200) {
            failure = Error{"sunucu hatası: " + response.statusText()};
            return false;
        }
        if (!started) {
            failure = start();
        }
        return failure.ok();
    }

    // Called with each piece of the final answer's body.
    bool receive(const net::HttpResponse& response, std::string_view chunk)
    {
        // Covers a piece that arrives before accept() has run; `started` keeps the file from being
        // created twice.
        if (!started && !accept(response)) {
            return false;
        }
        if (!writer->append(chunk)) {
            failure = Error{"yazma hatası: " + writer->writeError()};
            return false;
        }
        return true;
    }

    Status complete(const Result<net::HttpResponse>& response)
    {
        // A failure recorded in a callback comes first, since it names the real cause: a 404 is
        // reported as such, not as the transfer error that follows from refusing it.
        if (!failure.ok()) {
            return failure;
        }
        if (!response) {
            // `started` is set once a 200 was accepted, so it tells a transfer that broke off in
            // the body from one that got no usable head.
            return Error{(started ? "yazma hatası: " : "indirme hatası: ") + response.error().text};
        }
        if (response->status != 200) {
            return Error{"sunucu hatası: " + response->statusText()};
        }
        // A 200 that reached neither callback still gets its file here, so an empty body goes
        // through the same finishing and digest check.
        if (!started) {
            if (auto status = start(); !status.ok()) {
                return status;
            }
        }
        auto digest = finishStagingFile(*writer, file, target);
        if (!digest) {
            return digest.error();
        }
        if (auto status = checkDigest(*digest, writer->size(), expectedSha256); !status.ok()) {
            return status;
        }
        // Last of all, so that an error in any earlier step leaves the target untouched.
        if (auto status = renameOver(tempPath, target, formerPermissions); !status.ok()) {
            return status;
        }
        // An empty path tells discard() that there is nothing left to remove.
        tempPath.clear();
        return {};
    }

private:
    // Creates the folders and the temporary file once the answer is known to be a 200.
    Status start()
    {
        started = true;
        if (auto status = prepareTarget(target, formerPermissions); !status.ok()) {
            return status;
        }
        file = createRandomStagingFile(target, tempPath);
        if (file == nullptr) {
            return Error{"dosya oluşturulamadı: " + systemError("open", target, errno)};
        }
        std::setvbuf(file, nullptr, _IONBF, 0);
        writer.emplace(file, target);
        return {};
    }

    void discard()
    {
        writer.reset();
        if (file != nullptr) {
            std::fclose(file);
            file = nullptr;
        }
        if (!tempPath.empty()) {
            std::error_code ignored;
            fs::remove(tempPath, ignored);
        }
    }

    // References, not copies: both strings belong to the caller of downloadFile and must outlive
    // this object.
    const std::string& target;
    const std::optional<std::string>& expectedSha256;
    bool started = false;
    Status failure;
    // Carried from prepareTarget() to renameOver().
    std::optional<fs::perms> formerPermissions;
    fs::path tempPath;
    std::FILE* file = nullptr;
    std::optional<HashingWriter> writer;
};

// "bytes <first>-<last>/<total>" or "bytes */<total>"; the total may be "*".
struct ContentRange {
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> last;
    std::optional<std::uint64_t> total;
};

std::optional<std::uint64_t> readCount(std::string_view digits)
{
    std::uint64_t value = 0;
    const char* end = digits.data() + digits.size();
    if (digits.empty() || std::from_chars(digits.data(), end, value).ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<ContentRange> parseContentRange(const std::optional<std::string>& header)
{
    if (!header) {
        return std::nullopt;
    }
    std::string_view text = *header;
    if (!text.starts_with("bytes ")) {
        return std::nullopt;
    }
    text.remove_prefix(6);
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    ContentRange range;
    const std::string_view span = text.substr(0, slash);
    const std::string_view total = text.substr(slash + 1);
    if (total != "*") {
        range.total = readCount(total);
        if (!range.total) {
            return std::nullopt;
        }
    }
    if (span != "*") {
        const std::size_t dash = span.find('-');
        if (dash == std::string_view::npos) {
            return std::nullopt;
        }
        range.first = readCount(span.substr(0, dash));
        range.last = readCount(span.substr(dash + 1));
        if (!range.first || !range.last || *range.last < *range.first ||
            (range.total && *range.last >= *range.total)) {
            return std::nullopt;
        }
    }
    return range;
}

// The part of an earlier pass that a transfer may continue.
struct KeptPart {
    std::uint64_t bytes = 0;
    std::string validator;
};

// Reads the record beside a staging file; a part that no fitting record vouches for is removed.
std::optional<KeptPart> findKeptPart(const StagingNames& names, const ListedFetch& fetch)
{
    const auto record = readResumeRecord(names.record);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(names.part, error);
    if (record && record->path == fetch.path && record->url == fetch.url &&
        record->sha256 == fetch.sha256 && record->bytes > 0 && fs::is_regular_file(status)) {
        const std::uintmax_t size = fs::file_size(names.part, error);
        if (!error && size >= record->bytes) {
            return KeptPart{record->bytes, record->validator};
        }
    }
    discardStaging(names);
    return std::nullopt;
}

// One request of fetchListedFile: with a kept part a ranged one, otherwise a plain one.
class ListedTransfer final {
public:
    enum class Outcome { Done, Failed, StartAgain };

    ListedTransfer(const ListedFetch& fetch, const StagingNames& names,
                   std::optional<KeptPart> kept)
        : fetch(fetch)
        , names(names)
        , kept(std::move(kept))
    {
    }

    ~ListedTransfer() { closeFiles(); }
    ListedTransfer(const ListedTransfer&) = delete;
    ListedTransfer& operator=(const ListedTransfer&) = delete;

    std::vector<std::string> requestHeaders() const
    {
        if (!kept) {
            return {};
        }
        return {"Range: bytes=" + std::to_string(kept->bytes) + "-",
                "If-Range: " + kept->validator};
    }

    bool accept(const net::HttpResponse& response)
    {
        if (started || outcome != Outcome::Done) {
            return outcome == Outcome::Done;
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
                failure = Error{"sunucu hatası: " + response.statusText()};
                keepOnFailure = true;
                outcome = Outcome::Failed;
                return false;
            }
        }
        if (response.status != 200) {
            failure = Error{"sunucu hatası: " + response.statusText()};
            outcome = Outcome::Failed;
            return false;
        }
        if (auto status = prepareTarget(fetch.path, formerPermissions); !status.ok()) {
            return fail(status.error());
        }
        if (auto status = createPart(); !status.ok()) {
            return fail(status.error());
        }
        validator = strongValidator(response.header("ETag"), response.header("Last-Modified"));
        resumable = canRecord();
        std::optional<std::uint64_t> length;
        if (const auto header = response.header("Content-Length")) {
            length = readCount(*header);
        }
        begin(length);
        return true;
    }

    bool receive(const net::HttpResponse& response, std::string_view chunk)
    {
        if (!started && !accept(response)) {
            return false;
        }
        if (keptWhole) {
            return true; // the body of a 416 says nothing about the file
        }
        if (!writer->append(chunk)) {
            return fail(Error{"yazma hatası: " + writer->writeError()});
        }
        if (fetch.counters != nullptr) {
            fetch.counters->done.store(offset + writer->appended());
        }
        if (resumable && (record == nullptr ? writer->size() >= recordFrom
                                            : writer->size() >= recordedAt + recordStep)) {
            writeRecord(offset + writer->size());
        }
        if (fetch.onProgress) {
            fetch.onProgress();
        }
        return true;
    }

    // Ends the request: on success the staging file waits for its install.
    Outcome complete(const Result<net::HttpResponse>& response, std::optional<StagedFile>& staged)
    {
        if (outcome != Outcome::Done) {
            settleFailure();
            return outcome;
        }
        if (!response) {
            const bool cancelled = response.error().text == net::cancelledText();
            failure =
                Error{(started ? "yazma hatası: " : "indirme hatası: ") + response.error().text};
            // Before any answer a kept part is as it was; after one, what arrived is kept when
            // a validator lets a later pass ask for the rest.
            keepOnFailure = !cancelled && (started ? resumable : kept.has_value());
            if (keepOnFailure && started) {
                keepOnFailure = writer->finish().ok();
                if (keepOnFailure) {
                    writeRecord(offset + writer->size());
                    keepOnFailure = recordWritten;
                }
            }
            outcome = Outcome::Failed;
            settleFailure();
            return outcome;
        }
        if (!started && !accept(*response)) {
            settleFailure();
            return outcome;
        }
        auto digest = finishStagingFile(*writer, part, fetch.path);
        if (!digest) {
            failure = digest.error();
            outcome = Outcome::Failed;
            settleFailure();
            return outcome;
        }
        const std::uint64_t size = offset + writer->size();
        if (auto status = checkDigest(*digest, size, fetch.sha256); !status.ok()) {
            // A kept part may be what spoiled the file: one more try from the start.
            outcome = offset > 0 ? Outcome::StartAgain : Outcome::Failed;
            failure = status;
            settleFailure();
            return outcome;
        }
        if (fetch.counters != nullptr) {
            fetch.counters->done.store(size);
        }
        // Should the process end before the install, the next pass finds the part whole.
        if (record != nullptr) {
            writeRecord(size);
        }
        closeFiles();
        staged.emplace(stagingPath, recordWritten ? names.record : fs::path(), fetch.path,
                       formerPermissions);
        stagingPath.clear();
        recordWritten = false;
        return Outcome::Done;
    }

    const Status& error() const { return failure; }

private:
    bool fail(Error error)
    {
        failure = std::move(error);
        outcome = Outcome::Failed;
        return false;
    }

    // Whether a record can describe this transfer: a validator, and a staging name that a later
    // pass finds.
    bool canRecord() const
    {
        return !randomName &&
               formatResumeRecord({fetch.path, fetch.url, fetch.sha256, validator, 0}).has_value();
    }

    bool acceptKeptPart(const net::HttpResponse& response)
    {
        const auto range = parseContentRange(response.header("Content-Range"));
        std::optional<std::uint64_t> total;
        if (response.status == 206) {
            if (!range || !range->first || *range->first != kept->bytes) {
                outcome = Outcome::StartAgain;
                return false;
            }
            total = range->total;
            if (!total) {
                if (const auto header = response.header("Content-Length")) {
                    if (const auto length = readCount(*header)) {
                        total = *length + kept->bytes;
                    }
                }
            }
        } else {
            // 416: nothing follows the kept part, which is whole when the server counts as many
            // bytes.
            if (!range || range->first || range->total != kept->bytes) {
                outcome = Outcome::StartAgain;
                return false;
            }
            total = kept->bytes;
            keptWhole = true;
        }
        if (auto status = prepareTarget(fetch.path, formerPermissions); !status.ok()) {
            return fail(status.error());
        }
        std::error_code error;
        fs::resize_file(names.part, kept->bytes, error);
        if (!error) {
            part = openFile(names.part, "a+b");
        }
        if (error || part == nullptr) {
            const std::string text =
                error ? "resize " + pathToUtf8(names.part) + ": " + error.message()
                      : systemError("open", pathToUtf8(names.part), errno);
            return fail(Error{"dosya oluşturulamadı: " + text});
        }
        stagingPath = names.part;
        std::setvbuf(part, nullptr, _IONBF, 0);
        writer.emplace(part, fetch.path);
        started = true;
        if (!writer->hashExisting(kept->bytes)) {
            return fail(Error{"yazma hatası: " + writer->writeError()});
        }
        offset = kept->bytes;
        validator = kept->validator;
        resumable = canRecord();
        // The record is made again, so that it is always one this transfer created.
        writeRecord(offset);
        begin(total);
        return true;
    }

    Status createPart()
    {
        std::error_code error;
        if (fs::is_regular_file(fs::symlink_status(names.part, error))) {
            fs::remove(names.part, error);
        }
        part = openFile(names.part, "wbx");
        if (part != nullptr) {
            stagingPath = names.part;
        } else {
            // Something else holds the name (a folder, a link): this transfer cannot be resumed.
            randomName = true;
            part = createRandomStagingFile(fetch.path, stagingPath);
            if (part == nullptr) {
                return Error{"dosya oluşturulamadı: " + systemError("open", fetch.path, errno)};
            }
        }
        std::setvbuf(part, nullptr, _IONBF, 0);
        writer.emplace(part, fetch.path);
        started = true;
        return {};
    }

    void begin(std::optional<std::uint64_t> total)
    {
        if (fetch.counters != nullptr) {
            fetch.counters->total.store(total.value_or(unknownSize));
            fetch.counters->done.store(offset);
            fetch.counters->answered.store(true);
        }
        if (fetch.onProgress) {
            fetch.onProgress();
        }
    }

    // Brings the record up to date in place: its length never changes, so one write replaces it.
    void writeRecord(std::uint64_t bytes)
    {
        if (!resumable) {
            return;
        }
        const auto text =
            formatResumeRecord({fetch.path, fetch.url, fetch.sha256, validator, bytes});
        if (!text) {
            return;
        }
        if (record == nullptr) {
            std::error_code error;
            if (fs::is_regular_file(fs::symlink_status(names.record, error))) {
                fs::remove(names.record, error);
            }
            record = openFile(names.record, "wbx");
            if (record == nullptr) {
                return;
            }
            std::setvbuf(record, nullptr, _IONBF, 0);
        }
        if (std::fseek(record, 0, SEEK_SET) == 0 &&
            std::fwrite(text->data(), 1, text->size(), record) == text->size()) {
            recordWritten = true;
            recordedAt = bytes - offset;
        }
    }

    void closeFiles()
    {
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
    void settleFailure()
    {
        closeFiles();
        if (keepOnFailure && (stagingPath.empty() || stagingPath == names.part)) {
            return;
        }
        if (!stagingPath.empty()) {
            std::error_code ignored;
            fs::remove(stagingPath, ignored);
        }
        if (!randomName) {
            discardStaging(names);
        }
    }

    const ListedFetch& fetch;
    const StagingNames& names;
    std::optional<KeptPart> kept;
    Outcome outcome = Outcome::Done;
    Status failure;
    bool keepOnFailure = false;
    bool started = false;
    bool keptWhole = false;
    bool randomName = false;
    bool resumable = false;
    std::uint64_t offset = 0;
    std::string validator;
    std::optional<fs::perms> formerPermissions;
    fs::path stagingPath;
    std::FILE* part = nullptr;
    std::optional<HashingWriter> writer;
    std::FILE* record = nullptr;
    bool recordWritten = false;
    std::uint64_t recordedAt = 0;
};

} // namespace

std::string computeFileHash(const std::string& path)
{
    std::FILE* file = openFile(path, "rb");
    if (file == nullptr) {
        return {};
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    thread_local const std::unique_ptr<char[]> buffer =
        std::make_unique_for_overwrite<char[]>(readChunk);
    Sha256 sha;
    std::size_t got = 0;
    do {
        got = std::fread(buffer.get(), 1, readChunk, file);
        sha.update(buffer.get(), got);
    } while (got == readChunk);
    // A folder opens on some systems; reading it then fails.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return failed ? std::string() : sha.hex();
}

Status downloadFile(const std::string& fileURL, const std::string& filePath)
{
    net::HttpClient client;
    return downloadFile(client, fileURL, filePath);
}

Status downloadFile(net::HttpClient& client, const std::string& fileURL,
                    const std::string& filePath, const DownloadOptions& options)
{
    StagedDownload download(filePath, options.expectedSha256);
    net::HttpLimits limits = options.limits;
    limits.maxBody = 0;
    try {
        const auto response = client.get(
            fileURL, limits,
            [&download](const net::HttpResponse& response, std::string_view chunk) {
                return download.receive(response, chunk);
            },
            [&download](const net::HttpResponse& response) { return download.accept(response); });
        return download.complete(response);
    } catch (const std::exception& e) {
        // `download` is declared outside the try block, so its destructor also cleans up after an
        // exception.
        return Error{std::string("yazma hatası: ") + e.what()};
    }
}

std::set<std::string> removeLeftoverStagingFiles(const std::string& folder,
                                                 const std::set<std::string>& claimed)
{
    std::set<std::string> found;
    std::error_code error;
    const fs::path workingDir = fs::current_path(error);
    if (error) {
        return found;
    }
    const fs::path root = fs::canonical(workingDir, error);
    if (error) {
        return found;
    }
    // Links resolved, so that a listed folder that is a link to elsewhere is left alone.
    const fs::path real = fs::canonical(pathFromUtf8(folder), error);
    if (error) {
        return found;
    }
    const fs::path relative = real.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") {
        return found;
    }
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(real, error), end; !error && it != end; it.increment(error)) {
        const std::u8string name = it->path().filename().u8string();
        const std::string text(reinterpret_cast<const char*>(name.data()), name.size());
        std::error_code statusError;
        if (!isStagingFileName(text) || !fs::is_regular_file(it->symlink_status(statusError))) {
            continue;
        }
        if (claimed.contains(text)) {
            found.insert(text);
        } else {
            leftovers.push_back(it->path());
        }
    }
    for (const fs::path& path : leftovers) {
        fs::remove(path, error);
    }
    return found;
}

StagedFile::StagedFile(fs::path part, fs::path record, std::string target,
                       std::optional<fs::perms> permissions)
    : part(std::move(part))
    , record(std::move(record))
    , target(std::move(target))
    , permissions(permissions)
{
}

StagedFile::~StagedFile()
{
    discard();
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : part(std::exchange(other.part, {}))
    , record(std::exchange(other.record, {}))
    , target(std::move(other.target))
    , permissions(other.permissions)
{
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept
{
    if (this != &other) {
        discard();
        part = std::exchange(other.part, {});
        record = std::exchange(other.record, {});
        target = std::move(other.target);
        permissions = other.permissions;
    }
    return *this;
}

Status StagedFile::install()
{
    if (part.empty()) {
        return Error{"dosya oluşturulamadı: rename " + target + ": nothing staged"};
    }
    if (auto status = renameOver(part, target, permissions); !status.ok()) {
        return status;
    }
    part.clear();
    discard();
    return {};
}

void StagedFile::discard()
{
    std::error_code ignored;
    if (!part.empty()) {
        fs::remove(part, ignored);
        part.clear();
    }
    if (!record.empty()) {
        fs::remove(record, ignored);
        record.clear();
    }
}

Result<StagedFile> fetchListedFile(net::HttpClient& client, const ListedFetch& fetch)
{
    const StagingNames names = stagingNamesFor(fetch.path);
    std::optional<KeptPart> kept = findKeptPart(names, fetch);
    net::HttpLimits limits = fetch.limits;
    limits.maxBody = 0;
    // A second request only when the first one found the kept part unusable.
    for (int attempt = 0;; ++attempt) {
        ListedTransfer transfer(fetch, names, std::exchange(kept, std::nullopt));
        net::HttpRequestOptions request;
        request.headers = transfer.requestHeaders();
        request.cancel = fetch.cancel;
        std::optional<StagedFile> staged;
        ListedTransfer::Outcome outcome = ListedTransfer::Outcome::Failed;
        try {
            const auto response = client.get(
                fetch.url, limits,
                [&transfer](const net::HttpResponse& response, std::string_view chunk) {
                    return transfer.receive(response, chunk);
                },
                [&transfer](const net::HttpResponse& response) {
                    return transfer.accept(response);
                },
                request);
            outcome = transfer.complete(response, staged);
        } catch (const std::exception& e) {
            transfer.complete(Error{e.what()}, staged);
            discardStaging(names);
            return Error{std::string("yazma hatası: ") + e.what()};
        }
        if (outcome == ListedTransfer::Outcome::Done) {
            return std::move(*staged);
        }
        if (outcome == ListedTransfer::Outcome::Failed || attempt > 0) {
            return transfer.error().error();
        }
    }
}

} // namespace vorn
