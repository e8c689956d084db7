#include "core/platform/paths.h"

#include <vector>

namespace vorn {
namespace {

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool hasDriveLetter(std::string_view path)
{
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

} // namespace

std::optional<std::string> cleanPathInsideWorkingDir(std::string_view path)
{
    if (path.empty() || path.find('\0') != std::string_view::npos || isSeparator(path[0]) ||
        hasDriveLetter(path)) {
        return std::nullopt;
    }
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !isSeparator(path[end])) {
            ++end;
        }
        const std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) {
                return std::nullopt;
            }
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    std::string cleaned;
    for (std::string_view part : parts) {
        if (!cleaned.empty()) {
            cleaned += '/';
        }
        cleaned += part;
    }
    return cleaned;
}

std::string_view lastPathElement(std::string_view path)
{
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

} // namespace vorn
