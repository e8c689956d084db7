#pragma once

#include <string>
#include <string_view>

namespace vorn::test {

// The SHA-256 digest of `content` in lower-case hex, as file lists carry it. Computed with OpenSSL
// rather than the launcher's own hashing, so that tests check that code against another one.
std::string digestOf(std::string_view content);

} // namespace vorn::test
