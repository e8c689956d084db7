/*
 * Hashes the content with a single EVP_Digest call and spells each digest byte as two hex digits.
 */
#include "tests/support/digest.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace vorn::test {

std::string digestOf(std::string_view content)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(content.data(), content.size(), digest.data(), &size, EVP_sha256(), nullptr) !=
        1) {
        throw std::runtime_error("SHA-256 failed");
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        // The high half goes first and zeros are kept: byte 0x0a becomes "0a", and 32 bytes give
        // 64 characters.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xf];
    }
    return text;
}

} // namespace vorn::test
