#pragma once

#include "core/common/result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// Reads an integer with its base taken from its prefix: an optional sign, then decimal, 0x/0X
// hexadecimal, 0o/0O or a lone leading 0 octal, 0b/0B binary; underscores only between digits or
// right after a base prefix. The whole text must be a number within the 64-bit range.
std::optional<std::int64_t> parseIntAutoBase(std::string_view text);

// A parsed INI document, in the dialect of the game installation's settings file. Section and key
// names are exact, letter case included. The document is immutable once parsed, so it may be read
// from any thread.
class IniFile final {
public:
    // Keys above the first section header belong here, and references fall back to it.
    static constexpr std::string_view defaultSection = "DEFAULT";

    using Keys = std::map<std::string, std::string, std::less<>>;
    using Sections = std::map<std::string, Keys, std::less<>>;

    static Result<IniFile> parse(std::string_view text);
    static Result<IniFile> load(const std::string& path);

    // The value with its %(name)s references replaced; empty when the section or key is missing.
    std::string value(std::string_view section, std::string_view key) const;

private:
    Sections sections;
};

} // namespace vorn
