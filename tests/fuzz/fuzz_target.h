#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The entry point of every target: libFuzzer calls it in the fuzz build, and the corpus replay
// test calls it with each seed in the ordinary test build. Returns 0; a fault ends the process.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace vorn::test {

inline std::string_view asText(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

} // namespace vorn::test
