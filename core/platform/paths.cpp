#include "core/platform/paths.h"

#include "core/common/file_io.h"
#include "core/common/text.h"
#include "core/platform/file_ops.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <vector>

namespace vorn {
namespace {

namespace fs = std::filesystem;

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsLowerAscii(std::string_view text, std::string_view lower)
{
    return std::equal(text.begin(), text.end(), lower.begin(), lower.end(),
                      [](char a, char b) { return lowerAscii(a) == b; });
}

// Windows opens a device for these names in any folder, whatever follows the first dot and
// with trailing spaces ignored: "nul.txt", "Com1 .log" and "AUX." are all devices.
bool isWindowsDeviceName(std::string_view element)
{
    std::string_view base = element.substr(0, element.find('.'));
    while (!base.empty() && base.back() == ' ') {
        base.remove_suffix(1);
    }
    for (std::string_view device : {"con", "prn", "aux", "nul"}) {
        if (equalsLowerAscii(base, device)) {
            return true;
        }
    }
    if (base.size() < 4) {
        return false;
    }
    const std::string_view stem = base.substr(0, 3);
    if (!equalsLowerAscii(stem, "com") && !equalsLowerAscii(stem, "lpt")) {
        return false;
    }
    const std::string_view number = base.substr(3);
    // Windows also counts the superscript digits ¹, ² and ³ as port numbers.
    static constexpr std::array<std::string_view, 3> superscripts = {"\xC2\xB9", "\xC2\xB2",
                                                                     "\xC2\xB3"};
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') ||
           std::find(superscripts.begin(), superscripts.end(), number) != superscripts.end();
}

// Windows drops trailing dots and spaces, so an element of only these would name its folder
// (".. ", "...") or nothing.
bool isOnlyDotsAndSpaces(std::string_view element)
{
    return element.find_first_not_of(". ") == std::string_view::npos;
}

bool hasControlCharacter(std::string_view element)
{
    return std::any_of(element.begin(), element.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 1 && byte <= 31;
    });
}

bool isWithin(const fs::path& path, const fs::path& folder)
{
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
           folder.end();
}

} // namespace

NameFault windowsNameFault(std::string_view element)
{
    if (element.find(':') != std::string_view::npos) {
        return NameFault::Colon;
    }
    if (isOnlyDotsAndSpaces(element)) {
        return NameFault::OnlyDotsAndSpaces;
    }
    if (isWindowsDeviceName(element)) {
        return NameFault::Device;
    }
    if (element.find_first_of("\"*<>?|") != std::string_view::npos) {
        return NameFault::ReservedCharacter;
    }
    if (hasControlCharacter(element)) {
        return NameFault::ControlCharacter;
    }
    if (element.back() == '.' || element.back() == ' ') {
        return NameFault::TrailingDotOrSpace;
    }
    return NameFault::None;
}

std::optional<std::string> cleanPathInsideWorkingDir(std::string_view path, FinalLink finalLink)
{
    return PathGuard().clean(path, finalLink);
}

// Whether the existing part of `parts` (relative to the working directory, the last one left out
// when it is not to be followed) resolves to a place inside the working directory. Each element
// is looked at without following a link; a link is resolved where it stands. Folders are kept
// for the paths that pass through them; the last element, which usually no other path shares,
// is looked at afresh.
bool PathGuard::staysInside(const std::vector<std::string_view>& parts, FinalLink finalLink,
                            fs::path* where)
{
    if (!rootLooked) {
        rootLooked = true;
        std::error_code error;
        fs::path resolved = fs::canonical(fs::current_path(error), error);
        if (!error) {
            root = std::move(resolved);
        }
    }
    if (!root) {
        return false;
    }
    const std::size_t judged = finalLink == FinalLink::Follow ? parts.size() : parts.size() - 1;
    // The deepest element that exists, a link counting as existing even when it leads nowhere.
    const fs::path* resolved = &*root;
    Seen lastElement;
    // Without a link on the way, the place is the root with plain elements appended: inside it.
    bool throughLink = false;
    std::string prefix;
    std::size_t i = 0;
    for (; i < judged; ++i) {
        if (i > 0) {
            prefix += '/';
        }
        prefix += parts[i];
        const Seen* found = nullptr;
        if (i + 1 < parts.size()) {
            auto it = seen.find(prefix);
            if (it == seen.end()) {
                it = seen.emplace(prefix, look(*resolved / pathFromUtf8(parts[i]))).first;
            }
            found = &it->second;
        } else {
            lastElement = look(*resolved / pathFromUtf8(parts[i]));
            found = &lastElement;
        }
        if (!found->exists) {
            break;
        }
        if (!found->resolvable) {
            return false;
        }
        throughLink = throughLink || found->link;
        resolved = &found->resolved;
    }
    if (throughLink && !isWithin(*resolved, *root)) {
        return false;
    }
    if (where != nullptr) {
        fs::path place;
        if (resolved == &lastElement.resolved) {
            place = std::move(lastElement.resolved);
        } else {
            place = *resolved;
        }
        for (; i < parts.size(); ++i) {
            place /= pathFromUtf8(parts[i]);
        }
        *where = std::move(place);
    }
    return true;
}

// What the element at `place` is, looked at without following a link.
PathGuard::Seen PathGuard::look(fs::path place)
{
    Seen found;
    std::error_code error;
    const fs::file_status status = platform::symlinkStatus(place, error);
    found.exists = status.type() != fs::file_type::not_found;
    if (found.exists && error) {
        found.resolvable = false;
    } else if (status.type() == fs::file_type::symlink) {
        found.link = true;
        found.resolved = fs::canonical(place, error);
        found.resolvable = !error;
    } else {
        found.resolved = std::move(place);
    }
    return found;
}

std::optional<std::string> PathGuard::clean(std::string_view path, FinalLink finalLink,
                                            fs::path* where)
{
    if (path.empty() || path.find('\0') != std::string_view::npos || isSeparator(path[0])) {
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
    // Judged after cleaning: "a/../C:/b" is "C:/b".
    for (std::string_view part : parts) {
        if (windowsNameFault(part) != NameFault::None) {
            return std::nullopt;
        }
    }
    if (!staysInside(parts, finalLink, where)) {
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

std::string placeKey(const std::filesystem::path& place)
{
    const std::u8string text = place.generic_u8string();
    return asciiLower(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

} // namespace vorn
