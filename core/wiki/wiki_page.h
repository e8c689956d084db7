#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

// "wiki.txt" below the file server's base address, with exactly one "/" between them.
std::string wikiURL(std::string_view baseURL);

// The address of a wiki picture: "resimler/" below the base address and the name escaped as one
// path segment.
std::string wikiPictureURL(std::string_view baseURL, std::string_view imageName);

// Escapes text as one URL path segment: ASCII letters and digits and - . _ ~ $ & + : = @ stay,
// every other byte becomes "%" and two upper-case hexadecimal digits.
std::string escapePathSegment(std::string_view segment);

// The temporary files that wiki pictures are written to, in the working directory:
// "temp_wiki_%s.jpg" for the wiki window and "temp_img_%s.jpg" for the picture viewer, where %s is
// the picture name with every "." turned into "_". Characters that would make the name reach
// another folder or that file systems refuse (slashes, backslashes, control bytes, NUL, any of
// : * ? " < > |) and bytes that are not valid UTF-8 become "_" as well, so the result is always a
// plain file name.
std::string wikiPictureFileName(std::string_view imageName);
std::string viewerPictureFileName(std::string_view imageName);

// The picture a wiki line names: the first match of the picture pattern, its bracketed name if
// that is not empty, else its bare name. Empty when the line names no picture.
std::string pictureNameOf(std::string_view line);

// The words a search text looks for: the text lower-cased and split at runs of Unicode white
// space. Empty when the text is empty or white space only, which shows every line.
std::vector<std::string> searchWords(std::string_view searchText);

// A downloaded wiki page split into lines, with the picture each line names found once.
// Immutable once built, so it may be built on a background thread and read on the UI thread.
class WikiPage final {
public:
    // Splits at every line feed: a carriage return before it stays at the end of its line, n line
    // feeds give n + 1 lines, and an empty text gives one empty line.
    explicit WikiPage(std::string text);

    std::size_t lineCount() const { return starts.size() - 1; }
    std::string_view line(std::size_t index) const;
    // Empty when the line names no picture.
    const std::string& pictureName(std::size_t index) const;

    // The indices of the lines that a search text shows, in order: every line when the text has
    // no words, else each line whose lower-cased form contains at least one of the words.
    std::vector<std::size_t> filter(std::string_view searchText) const;

private:
    std::string text;
    // Line i spans [starts[i], starts[i + 1] - 1): the next start is one past its line feed.
    std::vector<std::size_t> starts;
    // Few lines name a picture: (line index, picture name), by line.
    std::vector<std::pair<std::size_t, std::string>> pictures;
};

} // namespace vorn
