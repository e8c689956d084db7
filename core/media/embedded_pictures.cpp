/*
 * Looks up a picture compiled into the program by scanning a small fixed table for the path's file
 * name, so the folder part plays no role.
 */
#include "core/media/embedded_pictures.h"

#include "assets/embedded.h"
#include "core/platform/paths.h"

#include <array>

namespace vorn {

std::optional<EmbeddedPicture> findEmbeddedPicture(std::string_view path)
{
    using embedded::text;
    // Built once, on the first call; C++ guards this initialization against concurrent callers.
    static const std::array<EmbeddedPicture, 5> pictures = {{
        {"2.png", text(embedded::Img2, embedded::Img2_size)},
        {"des.png", text(embedded::Des, embedded::Des_size)},
        {"str.png", text(embedded::Str, embedded::Str_size)},
        {"ayar.png", text(embedded::Ayar, embedded::Ayar_size)},
        {"oyna.png", text(embedded::Oyna, embedded::Oyna_size)},
    }};
    const std::string_view last = lastPathElement(path);
    for (const EmbeddedPicture& picture : pictures) {
        if (picture.name == last) {
            return picture;
        }
    }
    return std::nullopt;
}

} // namespace vorn
