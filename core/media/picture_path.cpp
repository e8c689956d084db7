#include "core/media/picture_path.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vorn {

bool fileExists(const std::string& path)
{
    std::error_code error;
    (void)std::filesystem::status(path, error);
    return !error ||
           (error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory);
}

std::string_view lastPathElement(std::string_view path)
{
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::optional<std::string> findPictureFile(const std::string& path)
{
    const std::string last(lastPathElement(path));
    std::string backslashed = path;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    for (const std::string& candidate :
         {path, (std::filesystem::path("resources") / last).string(), last, backslashed}) {
        if (fileExists(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

} // namespace vorn
