#include "core/wiki/wiki_page.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <functional>

namespace vorn {
namespace {

constexpr std::string_view pictureFolder = "resimler/";
constexpr std::string_view replacementUtf8 = "\xEF\xBF\xBD";

std::string withTrailingSlash(std::string_view baseURL)
{
    std::string url(baseURL);
    if (url.empty() || url.back() != '/') {
        url += '/';
    }
    return url;
}

bool staysInSegment(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("-._~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

// One decoded character: its code point, or -1 for a byte that is not valid UTF-8, and the bytes
// it takes.
struct Decoded {
    utf8proc_int32_t codePoint;
    std::size_t size;
};

Decoded decodeAt(std::string_view text, std::size_t at)
{
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at);
    if (bytes[0] < 0x80) {
        return {bytes[0], 1};
    }
    utf8proc_int32_t codePoint = -1;
    const utf8proc_ssize_t size =
        utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - at), &codePoint);
    if (size <= 0) {
        return {-1, 1};
    }
    return {codePoint, static_cast<std::size_t>(size)};
}

bool isWhiteSpace(utf8proc_int32_t c)
{
    if (c < 0) {
        return false;
    }
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85) {
        return true;
    }
    if (c < 0xA0) {
        return false;
    }
    const utf8proc_category_t category = utf8proc_category(c);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
           category == UTF8PROC_CATEGORY_ZP;
}

void appendLower(std::string& out, Decoded d)
{
    if (d.codePoint < 0) {
        out += replacementUtf8;
    } else if (d.codePoint < 0x80) {
        const char c = static_cast<char>(d.codePoint);
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else {
        utf8proc_uint8_t buffer[4];
        const utf8proc_ssize_t size = utf8proc_encode_char(utf8proc_tolower(d.codePoint), buffer);
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size));
    }
}

// A byte that is not valid UTF-8 arrives as -1 and is dropped like the control bytes.
bool keptInFileName(utf8proc_int32_t c)
{
    if (c < 0x20 || c == 0x7F) {
        return false;
    }
    return c >= 0x80 ||
           std::string_view(".:*?\"<>|/\\").find(static_cast<char>(c)) == std::string_view::npos;
}

std::string fileNameFor(std::string_view prefix, std::string_view imageName)
{
    std::string name(prefix);
    for (std::size_t at = 0; at < imageName.size();) {
        const Decoded d = decodeAt(imageName, at);
        if (keptInFileName(d.codePoint)) {
            name.append(imageName.substr(at, d.size));
        } else {
            name += '_';
        }
        at += d.size;
    }
    name += ".jpg";
    return name;
}

// Leftmost-first matching: of two alternatives at one place, the first wins. Latin-1 mode reads
// bytes, so a name may hold any byte, invalid UTF-8 included, exactly as a code-page reading of the
// page can produce it.
const RE2& imagePattern()
{
    static const RE2 pattern = [] {
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingLatin1);
        options.set_log_errors(false);
        return RE2(R"(!\[([^\]]+\.jpg)\]|([a-zA-Z0-9_-]+\.jpg))", options);
    }();
    return pattern;
}

} // namespace

std::string wikiURL(std::string_view baseURL)
{
    return withTrailingSlash(baseURL) + "wiki.txt";
}

std::string wikiPictureURL(std::string_view baseURL, std::string_view imageName)
{
    return withTrailingSlash(baseURL) + std::string(pictureFolder) + escapePathSegment(imageName);
}

std::string escapePathSegment(std::string_view segment)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(segment.size());
    for (char ch : segment) {
        const auto c = static_cast<unsigned char>(ch);
        if (staysInSegment(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

std::string wikiPictureFileName(std::string_view imageName)
{
    return fileNameFor("temp_wiki_", imageName);
}

std::string viewerPictureFileName(std::string_view imageName)
{
    return fileNameFor("temp_img_", imageName);
}

std::string pictureNameOf(std::string_view line)
{
    // Both alternatives end in ".jpg", so a line without it cannot match; most lines are skipped
    // without running the pattern.
    if (line.find(".jpg") == std::string_view::npos) {
        return {};
    }
    re2::StringPiece bracketed;
    re2::StringPiece bare;
    if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), imagePattern(), &bracketed,
                           &bare)) {
        return {};
    }
    const re2::StringPiece& name = bracketed.empty() ? bare : bracketed;
    return std::string(name.data(), name.size());
}

void appendLowerCase(std::string& out, std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a')
                                                     : static_cast<char>(byte));
            ++at;
            continue;
        }
        const Decoded d = decodeAt(text, at);
        appendLower(out, d);
        at += d.size;
    }
}

std::string lowerCaseText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    appendLowerCase(out, text);
    return out;
}

std::vector<std::string> searchWords(std::string_view searchText)
{
    std::vector<std::string> words;
    std::string current;
    for (std::size_t at = 0; at < searchText.size();) {
        const Decoded d = decodeAt(searchText, at);
        if (isWhiteSpace(d.codePoint)) {
            if (!current.empty()) {
                words.push_back(std::move(current));
                current.clear();
            }
        } else {
            appendLower(current, d);
        }
        at += d.size;
    }
    if (!current.empty()) {
        words.push_back(std::move(current));
    }
    return words;
}

WikiPage::WikiPage(std::string pageText)
    : text(std::move(pageText))
{
    starts.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 2);
    starts.push_back(0);
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        starts.push_back(at + 1);
    }
    // The last line has no line feed of its own; the next start is placed as if it had one.
    starts.push_back(text.size() + 1);

    // Every picture reference ends in ".jpg", so only the lines holding it are matched.
    for (std::size_t at = text.find(".jpg"); at != std::string::npos;) {
        const auto next = std::upper_bound(starts.begin(), starts.end(), at);
        const auto index = static_cast<std::size_t>(next - starts.begin()) - 1;
        std::string name = pictureNameOf(line(index));
        if (!name.empty()) {
            pictures.emplace_back(index, std::move(name));
        }
        at = text.find(".jpg", starts[index + 1]);
    }
}

std::string_view WikiPage::line(std::size_t index) const
{
    return std::string_view(text).substr(starts[index], starts[index + 1] - starts[index] - 1);
}

const std::string& WikiPage::pictureName(std::size_t index) const
{
    static const std::string none;
    const auto found =
        std::lower_bound(pictures.begin(), pictures.end(), index,
                         [](const auto& entry, std::size_t i) { return entry.first < i; });
    return found != pictures.end() && found->first == index ? found->second : none;
}

std::vector<std::size_t> WikiPage::filter(std::string_view searchText) const
{
    const std::vector<std::string> words = searchWords(searchText);
    std::vector<std::size_t> shown;
    if (words.empty()) {
        shown.resize(lineCount());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            shown[i] = i;
        }
        return shown;
    }
    // A line holding the whole search text holds each of its words too, so the words decide
    // alone. Boyer-Moore keeps a search through a very long line linear.
    using Searcher = std::boyer_moore_searcher<const char*>;
    std::vector<Searcher> searchers;
    searchers.reserve(words.size());
    for (const std::string& word : words) {
        searchers.emplace_back(word.data(), word.data() + word.size());
    }
    std::string lineLower;
    for (std::size_t i = 0; i < lineCount(); ++i) {
        lineLower.clear();
        appendLowerCase(lineLower, line(i));
        const char* begin = lineLower.data();
        const char* end = begin + lineLower.size();
        const bool found = std::any_of(searchers.begin(), searchers.end(), [&](const Searcher& s) {
            return s(begin, end).first != end;
        });
        if (found) {
            shown.push_back(i);
        }
    }
    return shown;
}

} // namespace vorn
