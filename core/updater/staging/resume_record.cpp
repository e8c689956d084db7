#include "core/updater/staging/resume_record.h"

#include "core/common/file_io.h"
#include "core/platform/file_ops.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <system_error>

namespace vorn {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t countDigits = 20;
constexpr std::string_view header = "vorn-resume 1\n";
constexpr std::array<std::string_view, 5> keys = {"path ", "url ", "sha256 ", "validator ",
                                                  "bytes "};

bool hasControlCharacter(std::string_view text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

bool isPrintableAscii(std::string_view text)
{
    for (const char c : text) {
        if (c < 0x20 || c > 0x7e) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::string> formatResumeRecord(const ResumeRecord& record)
{
    if (hasControlCharacter(record.path) || hasControlCharacter(record.url) ||
        hasControlCharacter(record.sha256) || !isPrintableAscii(record.validator)) {
        return std::nullopt;
    }
    char count[countDigits + 1];
    std::snprintf(count, sizeof count, "%020llu", static_cast<unsigned long long>(record.bytes));
    std::string text(header);
    const std::array<const std::string*, 4> values = {&record.path, &record.url, &record.sha256,
                                                      &record.validator};
    for (std::size_t i = 0; i < values.size(); ++i) {
        text += keys[i];
        text += *values[i];
        text += '\n';
    }
    text += keys[4];
    text += count;
    text += '\n';
    if (text.size() > maxResumeRecordSize) {
        return std::nullopt;
    }
    return text;
}

std::optional<ResumeRecord> parseResumeRecord(std::string_view text)
{
    if (text.size() > maxResumeRecordSize || !text.starts_with(header)) {
        return std::nullopt;
    }
    text.remove_prefix(header.size());
    std::array<std::string_view, keys.size()> values;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos || !text.starts_with(keys[i])) {
            return std::nullopt;
        }
        values[i] = text.substr(keys[i].size(), end - keys[i].size());
        if (hasControlCharacter(values[i])) {
            return std::nullopt;
        }
        text.remove_prefix(end + 1);
    }
    if (!text.empty() || !isPrintableAscii(values[3]) || values[4].size() != countDigits ||
        values[4].find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    ResumeRecord record{std::string(values[0]), std::string(values[1]), std::string(values[2]),
                        std::string(values[3]), 0};
    const char* end = values[4].data() + values[4].size();
    const auto parsed = std::from_chars(values[4].data(), end, record.bytes);
    if (parsed.ec != std::errc() || parsed.ptr != end) {
        return std::nullopt;
    }
    return record;
}

std::optional<ResumeRecord> readResumeRecord(const std::filesystem::path& file)
{
    std::error_code error;
    if (!fs::is_regular_file(platform::symlinkStatus(file, error))) {
        return std::nullopt;
    }
    std::FILE* stream = openFile(file, "rb");
    if (stream == nullptr) {
        return std::nullopt;
    }
    std::string text(maxResumeRecordSize + 1, '\0');
    const std::size_t got = std::fread(text.data(), 1, text.size(), stream);
    const bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    if (failed || got > maxResumeRecordSize) {
        return std::nullopt;
    }
    text.resize(got);
    return parseResumeRecord(text);
}

std::string strongValidator(const std::optional<std::string>& etag,
                            const std::optional<std::string>& lastModified)
{
    // A weak tag ("W/...") may not be used with If-Range.
    if (etag && !etag->empty() && !etag->starts_with("W/") && isPrintableAscii(*etag)) {
        return *etag;
    }
    if (lastModified && !lastModified->empty() && isPrintableAscii(*lastModified)) {
        return *lastModified;
    }
    return {};
}

} // namespace vorn
