#include "core/updater/transfer.h"

#include "core/common/file_io.h"
#include "core/common/text.h"
#include "core/platform/file_sync.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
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

// Reads of a file being hashed: large enough that the calls cost little, small enough that the
// data is still in the processor's cache when it is hashed.
constexpr std::size_t readChunk = std::size_t{256} * 1024;
// A body is written in blocks of this size; a few are in flight while a helper hashes them.
constexpr std::size_t blockSize = std::size_t{1024} * 1024;
constexpr std::size_t blocksInFlight = 4;

constexpr std::string_view stagingPrefix = ".vorn-";
constexpr std::string_view stagingSuffix = ".part";
constexpr std::size_t stagingDigits = 12;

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

bool isStagingFileName(std::string_view name)
{
    if (name.size() != stagingPrefix.size() + stagingDigits + stagingSuffix.size() ||
        !name.starts_with(stagingPrefix) || !name.ends_with(stagingSuffix)) {
        return false;
    }
    const std::string_view digits = name.substr(stagingPrefix.size(), stagingDigits);
    return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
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

    std::uint64_t size() const { return total; }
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
        if (!failure.ok()) {
            return failure;
        }
        if (!response) {
            return Error{(started ? "yazma hatası: " : "indirme hatası: ") + response.error().text};
        }
        if (response->status != 200) {
            return Error{"sunucu hatası: " + response->statusText()};
        }
        if (!started) {
            if (auto status = start(); !status.ok()) {
                return status;
            }
        }
        auto digest = writer->finish();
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
        const bool matches = expectedSha256 && equalsIgnoringAsciiCase(*digest, *expectedSha256);
        // An empty file is listed with the digest of the empty input; without it, an empty body
        // is taken for a server that sent nothing.
        if (writer->size() == 0 && !matches) {
            return Error{"dosya indirilemedi (0 byte yazıldı)"};
        }
        if (expectedSha256 && !matches) {
            return Error{"indirilen dosyanın SHA-256 özeti listedekiyle uyuşmuyor (beklenen " +
                         *expectedSha256 + ", gelen " + *digest + ")"};
        }
        std::error_code error;
        if (formerPermissions) {
            // A replaced program stays runnable.
            fs::permissions(tempPath, *formerPermissions, error);
        }
        fs::rename(tempPath, pathFromUtf8(target), error);
        if (error) {
            return Error{"dosya oluşturulamadı: rename " + target + ": " + error.message()};
        }
        tempPath.clear();
        return {};
    }

private:
    // Creates the folders and the temporary file once the answer is known to be a 200.
    Status start()
    {
        started = true;
        const fs::path targetPath = pathFromUtf8(target);
        const fs::path folder = targetPath.parent_path();
        std::error_code error;
        if (!folder.empty()) {
            fs::create_directories(folder, error);
            if (error) {
                return Error{"klasör oluşturulamadı: mkdir " + folder.string() + ": " +
                             error.message()};
            }
        }
        // The target must be a file that could be opened for writing, as if it were written in
        // place; it is not changed here.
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
        int openError = 0;
        for (int attempt = 0; attempt < 8 && file == nullptr; ++attempt) {
            tempPath = folder / (".vorn-" + randomSuffix() + ".part");
            file = openFile(tempPath, "wbx");
            openError = errno;
            if (file == nullptr && openError != EEXIST) {
                break;
            }
        }
        if (file == nullptr) {
            tempPath.clear();
            return Error{"dosya oluşturulamadı: " + systemError("open", target, openError)};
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

    const std::string& target;
    const std::optional<std::string>& expectedSha256;
    bool started = false;
    Status failure;
    std::optional<fs::perms> formerPermissions;
    fs::path tempPath;
    std::FILE* file = nullptr;
    std::optional<HashingWriter> writer;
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
        return Error{std::string("yazma hatası: ") + e.what()};
    }
}

void removeLeftoverStagingFiles(const std::string& folder)
{
    std::error_code error;
    const fs::path workingDir = fs::current_path(error);
    if (error) {
        return;
    }
    const fs::path root = fs::canonical(workingDir, error);
    if (error) {
        return;
    }
    // Links resolved, so that a listed folder that is a link to elsewhere is left alone.
    const fs::path real = fs::canonical(pathFromUtf8(folder), error);
    if (error) {
        return;
    }
    const fs::path relative = real.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") {
        return;
    }
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(real, error), end; !error && it != end; it.increment(error)) {
        const std::u8string name = it->path().filename().u8string();
        std::error_code statusError;
        if (isStagingFileName(
                std::string_view(reinterpret_cast<const char*>(name.data()), name.size())) &&
            fs::is_regular_file(it->symlink_status(statusError))) {
            leftovers.push_back(it->path());
        }
    }
    for (const fs::path& path : leftovers) {
        fs::remove(path, error);
    }
}

} // namespace vorn
