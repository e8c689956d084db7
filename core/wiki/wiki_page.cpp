#include "core/wiki/wiki_page.h"

#include "core/common/text.h"

#include <re2/re2.h>

#include <algorithm>
#include <functional>

namespace vorn {
namespace {

constexpr std::string_view pictureFolder = "resimler/";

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

// A byte that is not valid UTF-8 arrives as -1 and is dropped like the control bytes.
bool keptInFileName(std::int32_t c)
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
        const Utf8Char c = decodeUtf8(imageName, at);
        if (keptInFileName(c.codePoint)) {
            name.append(imageName.substr(at, c.size));
        } else {
            name += '_';
        }
        at += c.size;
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

std::vector<std::string> searchWords(std::string_view searchText)
{
    std::vector<std::string> words = splitFields(searchText);
    for (std::string& word : words) {
        word = lowerCaseText(word);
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
