#pragma once

#include <cstddef>
#include <string_view>

// Files compiled into the program (see cmake/embed.cmake). Each array carries one extra 0 byte
// after its content, which the size does not count.
namespace vorn::embedded {
extern const unsigned char launcher_config_json[];
extern const std::size_t launcher_config_json_size;

inline std::string_view text(const unsigned char* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}
} // namespace vorn::embedded
