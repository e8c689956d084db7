#pragma once

#include <cstddef>
#include <string_view>

// Files compiled into the program (see cmake/embed.cmake). Each array carries one extra 0 byte
// after its content, which the size does not count.
namespace vorn::embedded {
extern const unsigned char launcher_config_json[];
extern const std::size_t launcher_config_json_size;

// The built-in button pictures (PNG files drawn by assets/buttons/make_buttons.sh).
extern const unsigned char Oyna[];
extern const std::size_t Oyna_size;
extern const unsigned char Ayar[];
extern const std::size_t Ayar_size;
extern const unsigned char Des[];
extern const std::size_t Des_size;
extern const unsigned char Str[];
extern const std::size_t Str_size;
extern const unsigned char Img2[];
extern const std::size_t Img2_size;

inline std::string_view text(const unsigned char* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}
} // namespace vorn::embedded
