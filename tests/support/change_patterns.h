#pragma once

#include "tests/support/random_bytes.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorn::test {

// The kinds of change a release makes to a pack, each made from the old pack and a seed, so that
// the same old pack always gives the same new one. Sizes scale with the pack where the kind is
// about a share of it; counts and the sizes of single edits do not.
struct ChangePattern {
    std::string name;
    std::function<std::string(const std::string& old, std::uint32_t seed)> make;
};

// `count` stretches of `length` bytes spread evenly over `bytes`, each replaced by new bytes.
inline std::string overwriteEvenly(std::string bytes, std::size_t count, std::size_t length,
                                   std::uint32_t seed)
{
    const std::size_t step = bytes.size() / count;
    const std::string fresh = randomBytes(count * length, seed);
    for (std::size_t i = 0; i < count; ++i) {
        // Off the step's start by a part of it, so that edits fall anywhere in a chunk.
        const std::size_t at = i * step + (step - length) * ((i * 7919 + seed) % 97) / 97;
        bytes.replace(at, length, fresh, i * length, length);
    }
    return bytes;
}

inline std::vector<ChangePattern> changePatterns(std::size_t packSize)
{
    const std::size_t swapBlock = std::min<std::size_t>(std::size_t{1} << 20, packSize / 32);
    return {
        {"64 scattered overwrites of 4 KiB",
         [](const std::string& old, std::uint32_t seed) {
             return overwriteEvenly(old, 64, 4096, seed);
         }},
        {"16 scattered overwrites of 32 KiB",
         [](const std::string& old, std::uint32_t seed) {
             return overwriteEvenly(old, 16, 32768, seed);
         }},
        {"16 runs of 1 % of the pack",
         [](const std::string& old, std::uint32_t seed) {
             return overwriteEvenly(old, 16, old.size() / 100 / 16, seed);
         }},
        {"one 1 KiB insertion near the start",
         [](const std::string& old, std::uint32_t seed) {
             const std::size_t at = old.size() / 256 + 77;
             return old.substr(0, at) + randomBytes(1024, seed) + old.substr(at);
         }},
        {"one 64 KiB deletion",
         [](const std::string& old, std::uint32_t) {
             const std::size_t at = old.size() / 2 + 1234;
             return old.substr(0, at) + old.substr(at + 65536);
         }},
        {"1 % of 512-byte edits spread evenly",
         [](const std::string& old, std::uint32_t seed) {
             return overwriteEvenly(old, old.size() / 100 / 512, 512, seed);
         }},
        {"16 blocks swapped in pairs",
         [swapBlock](const std::string& old, std::uint32_t) {
             std::string bytes = old;
             const std::size_t step = old.size() / 16;
             for (std::size_t i = 0; i < 16; i += 2) {
                 const std::size_t a = i * step + step / 3;
                 const std::size_t b = (i + 1) * step + step / 3;
                 bytes.replace(a, swapBlock, old, b, swapBlock);
                 bytes.replace(b, swapBlock, old, a, swapBlock);
             }
             return bytes;
         }},
        {"changed completely",
         [](const std::string& old, std::uint32_t seed) { return randomBytes(old.size(), seed); }},
    };
}

} // namespace vorn::test
