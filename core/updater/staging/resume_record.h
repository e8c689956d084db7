#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// What a cut transfer keeps about its part file (StagingNames::record beside the target).
struct ResumeRecord {
    std::string path;        // the target's cleaned path, only compared, never opened
    std::string url;         // the listed URL, byte for byte
    std::string sha256;      // the listed digest, byte for byte
    std::string validator;   // the server's strong ETag, or its Last-Modified; empty: neither
    std::uint64_t bytes = 0; // how many bytes at the start of the part file are the body's
};

// The part of a cut transfer that a later pass may continue: the first `bytes` of the part file,
// asked for again with "If-Range: <validator>".
struct KeptPart {
    std::uint64_t bytes = 0;
    std::string validator;

    bool operator==(const KeptPart&) const = default;
};

// Records are at most this long; a longer file is no record.
inline constexpr std::size_t maxResumeRecordSize = std::size_t{16} * 1024;

// The record as text, always of the same length for the same fields:
//   vorn-resume 1\n path <path>\n url <url>\n sha256 <digest>\n validator <v>\n bytes <20 digits>\n
// (one line each; an empty validator leaves "validator " alone on its line). Nothing when a field
// holds a control character, the validator is not printable ASCII, or the text would pass
// maxResumeRecordSize.
std::optional<std::string> formatResumeRecord(const ResumeRecord& record);

// Reads exactly the format above; anything else (another version, order, a missing or extra line,
// a count that is not 20 digits, a control character) is no record.
std::optional<ResumeRecord> parseResumeRecord(std::string_view text);

// Reads a record file: nothing unless it is a regular file (a link is not followed) of at most
// maxResumeRecordSize bytes holding exactly one record.
std::optional<ResumeRecord> readResumeRecord(const std::filesystem::path& file);

// The validator that an If-Range may carry back: a strong ETag, else Last-Modified; the empty
// text when the answer has neither or it is not printable ASCII.
std::string strongValidator(const std::optional<std::string>& etag,
                            const std::optional<std::string>& lastModified);

} // namespace vorn
