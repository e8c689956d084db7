#pragma once

#include "core/common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// What `vorn-publish sign` puts in a list besides the signature, times in seconds since 1970 UTC.
struct SigningFields {
    std::int64_t release = 0;             // "release"
    std::optional<std::int64_t> signedAt; // "signed", with an expiry
    std::optional<std::int64_t> expires;  // "expires"
};

// The file list with these fields set: the top-level "release", "signed" and "expires" keys (any
// letter case) removed, and those given added after the others, the document written as
// `vorn-publish list` writes it (two-space indents, a line end). Error: the list is not a JSON
// object.
Result<std::string> withSigningFields(std::string_view list, const SigningFields& fields);

} // namespace vorn
