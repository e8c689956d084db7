#include "core/common/text.h"
#include "core/launcher/ini.h"
#include "tests/fuzz/fuzz_target.h"

#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = vorn::test::asText(data, size);
    const auto file = vorn::IniFile::parse(text);
    if (!file) {
        return 0;
    }
    // The parsed keys are private, so the names are found again roughly, line by line: asking
    // for a name the file lacks is fine, and every key it has is asked for.
    std::string section(vorn::IniFile::defaultSection);
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = vorn::trimSpace(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.starts_with('[')) {
            section = line.substr(1, line.find(']') - 1);
        } else if (const std::size_t delimiter = line.find_first_of("=:");
                   delimiter != std::string_view::npos) {
            const std::string_view key = vorn::trimSpace(line.substr(0, delimiter));
            (void)file->value(section, key);
            (void)file->value(vorn::IniFile::defaultSection, key);
        }
    }
    (void)file->value("LOGIN_SERVER", "IP_0");
    (void)vorn::parseIntAutoBase(file->value("LOGIN_SERVER", "Port_0"));
    (void)file->value("Server", "BaseURL");
    return 0;
}
