/*
 * Flattens a wiki page into a vector with one string per line index.
 */
#include "tests/support/wiki_page_lines.h"

namespace vorn::test {

std::vector<std::string> linesOf(const WikiPage& page)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < page.lineCount(); ++i) {
        lines.emplace_back(page.line(i));
    }
    return lines;
}

} // namespace vorn::test
