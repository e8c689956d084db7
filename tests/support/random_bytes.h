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

} // namespace vorn::test
