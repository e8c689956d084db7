/*
 * Downloads a URL into a temporary file that replaces the target only at the end. downloadFile
 * hands the client two callbacks on a StagedDownload: accept() judges the head and sets up the
 * temporary file, receive() hashes and stores each piece. complete() must come after the transfer:
 * it weighs the recorded failure and the client's result, checks the digest and renames. The
 * destructor clears up whatever is left.
 */
#include "core/updater/fetch/download.h"

#include "core/common/file_io.h"
#include "core/platform/file_ops.h"
#include "core/updater/hashing/hashing_writer.h"
#include "core/updater/install/install.h"
#include "core/updater/staging/staging.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace vorn {
namespace {

namespace fs = std::filesystem;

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
        // A callback that refused the answer left its reason here; it goes before the client's own
        // error for the transfer.
        if (!failure.ok()) {
            return failure;
        }
        if (!response) {
            // `started` tells that a 200 head had come, so the error then concerns the body.
            return Error{(started ? "yazma hatası: " : "indirme hatası: ") + response.error().text};
        }
        if (response->status != 200) {
            return Error{"sunucu hatası: " + response->statusText()};
        }
        // Without a call of accept() there is no writer yet, and the steps below need one.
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
        if (auto status = renameOver(tempPath, target, formerPermissions); !status.ok()) {
            return status;
        }
        // The name no longer belongs to a temporary file; cleared, it gives discard() nothing to
        // remove.
        tempPath.clear();
        return {};
    }

private:
    // Creates the folders and the temporary file once the answer is known to be a 200.
    Status start()
    {
        // Set before anything can fail, so that a failed start is not tried again.
        started = true;
        if (auto status = prepareTarget(target, formerPermissions); !status.ok()) {
            return status;
        }
        file = createRandomStagingFile(target, tempPath);
        if (file == nullptr) {
            return Error{"dosya oluşturulamadı: " + fileErrorText("open", target, errno)};
        }
        // Must come before the first use of the stream; without a buffer, each write goes straight
        // to the system.
        std::setvbuf(file, nullptr, _IONBF, 0);
        writer.emplace(file, target);
        return {};
    }

    // The order matters: the writer works on `file` and goes before it, and the file is closed
    // before its removal, which Windows may refuse while it is open.
    void discard()
    {
        writer.reset();
        if (file != nullptr) {
            std::fclose(file);
            file = nullptr;
        }
        if (!tempPath.empty()) {
            std::error_code ignored;
            platform::removePath(tempPath, ignored);
        }
    }

    // References, not copies: the path and options must outlive the object.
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
    // What the callbacks or the calls throw, such as a failed allocation, becomes an error status
    // too; `download` lives outside the block and still clears up on return.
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

} // namespace vorn
