#pragma once

#include "core/common/result.h"
#include "core/net/http_client.h"

#include <optional>
#include <string>

namespace vorn {

struct DownloadOptions {
    // limits.maxBody does not apply: a body goes to disk, and the listed digest decides it.
    net::HttpLimits limits;
    // When given, the body's digest must equal it, letter case aside, or the target is kept.
    std::optional<std::string> expectedSha256;
};

// Replaces the file at `filePath` by the body of a GET of `fileURL`, creating missing folders on
// the way. Only a 200 answer is written. The body is staged in a temporary file beside the target
// (".vorn-<12 hexadecimal digits>.part") and hashed as it arrives; only a whole body that matches
// the expected digest, or without one is not empty, is flushed to disk and renamed over the target
// in one step. On every failure the target keeps its former content and the temporary file is
// gone. Errors: "sunucu hatası: 404 Not Found" for another status, "indirme hatası: …" when no
// answer's head arrived, "yazma hatası: …" when the body could not be received or stored whole,
// "dosya indirilemedi (0 byte yazıldı)" for an empty body that no digest vouches for. Blocks until
// done; one call at a time per client.
Status downloadFile(const std::string& fileURL, const std::string& filePath);
Status downloadFile(net::HttpClient& client, const std::string& fileURL,
                    const std::string& filePath, const DownloadOptions& options = {});

} // namespace vorn
