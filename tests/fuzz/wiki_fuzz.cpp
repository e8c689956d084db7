/*
 * Runs arbitrary bytes through the wiki decoders, the page built from the decoded text, its
 * picture names and its search filter, and aborts when a property that must hold for every input
 * does not.
 */
#include "core/common/text.h"
#include "core/wiki/wiki_page.h"
#include "core/wiki/wiki_text.h"
#include "tests/fuzz/fuzz_target.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Unlike assert, this also works in builds that define NDEBUG.
void check(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

bool isValidUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const vorn::Utf8Char c = vorn::decodeUtf8(text, at);
        // A negative code point marks bytes that are not well-formed UTF-8.
        if (c.codePoint < 0) {
            return false;
        }
        at += c.size;
    }
    return true;
}

bool isPlainFileName(const std::string& name)
{
    // The length 10 keeps the final null character in the set; without it the literal would end
    // there.
    return name.find_first_of(std::string_view("/\\:*?\"<>|\0", 10)) == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes = vorn::test::asText(data, size);
    (void)vorn::hasBrokenTurkishChars(bytes);
    check(isValidUtf8(vorn::decodeWindows1254(bytes)));

    const std::string text = vorn::decodeWikiText(bytes);
    const vorn::WikiPage page(text);
    // Lines are separated, not ended, by breaks: "a\nb\n" has two breaks and three lines, and
    // empty text has one line.
    check(page.lineCount() ==
          static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    for (std::size_t i = 0; i < page.lineCount(); ++i) {
        const std::string& name = page.pictureName(i);
        check(name == vorn::pictureNameOf(page.line(i)));
        if (!name.empty()) {
            check(isPlainFileName(vorn::wikiPictureFileName(name)));
            check(isPlainFileName(vorn::viewerPictureFileName(name)));
            (void)vorn::wikiPictureURL("http://127.0.0.1/", name);
        }
    }

    // The search text is the input's first line, as short as a typed one.
    const std::string_view search = bytes.substr(0, std::min<std::size_t>(bytes.find('\n'), 64));
    const auto shown = page.filter(search);
    check(std::is_sorted(shown.begin(), shown.end()));
    // The indices are sorted, so checking the last one bounds them all.
    check(shown.empty() || shown.back() < page.lineCount());
    return 0;
}
