#pragma once

#include "core/wiki/wiki_page.h"

#include <string>
#include <vector>

namespace vorn::test {

// Every line of the page in order, copied out, so that a test compares them in one expectation.
std::vector<std::string> linesOf(const WikiPage& page);

} // namespace vorn::test
