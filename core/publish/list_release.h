#pragma once

#include "core/common/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// The file list with its release number set: the top-level "release" key (any letter case)
// replaced, or added after the others, the document written as `vorn-publish list` writes it
// (two-space indents, a line end). Error: the list is not a JSON object.
Result<std::string> withRelease(std::string_view list, std::int64_t release);

} // namespace vorn
