#pragma once

#include <string>
#include <string_view>

namespace vorn {

// True when the text holds one of the markers that Turkish letters turn into when their UTF-8
// bytes are read through a single-byte Western code page ("Ä±", "Ã§", a lone "Ã" and so on).
bool hasBrokenTurkishChars(std::string_view text);

// Reads bytes as Windows-1254. The seven bytes the code page leaves unassigned become U+FFFD, so
// the result is always valid UTF-8.
std::string decodeWindows1254(std::string_view bytes);

// Turns the downloaded wiki bytes into the text that is shown: the Windows-1254 reading, unless
// that reading looks like UTF-8 read through a code page while the bytes themselves do not; then
// the bytes are taken as they are (and may hold invalid UTF-8).
std::string decodeWikiText(std::string_view content);

} // namespace vorn
