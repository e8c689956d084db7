#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace vorn::test {

// `size` bytes that look random and are the same for the same seed.
inline std::string randomBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

// `size` bytes of decimal numbers, one a line, that differ with the seed: varied enough that a
// piece written in the wrong place changes the digest, and readable in a failure's output.
inline std::string patternedBytes(std::size_t size, unsigned seed)
{
    std::string body;
    body.reserve(size + 16);
    for (unsigned i = 0; body.size() < size; ++i) {
        body += std::to_string((i + seed) * 2654435761u);
        body += '\n';
    }
    body.resize(size);
    return body;
}

} // namespace vorn::test
