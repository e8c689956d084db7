/*
 * Stamps a release number into an existing file list by parsing it, dropping earlier release keys
 * and writing it out again with the remaining keys in their order.
 */
#include "core/publish/list_release.h"

#include "core/common/text.h"

#include <nlohmann/json.hpp>

namespace vorn {

Result<std::string> withRelease(std::string_view list, std::int64_t release)
{
    nlohmann::ordered_json document =
        nlohmann::ordered_json::parse(list, nullptr, false, /*ignore_comments=*/false);
    if (document.is_discarded() || !document.is_object()) {
        return Error{"not a JSON object"};
    }
    for (auto it = document.begin(); it != document.end();) {
        // erase returns the following position, so neighbouring matches are not stepped over:
        // "Release" and "RELEASE" both go.
        it = asciiLower(it.key()) == "release" ? document.erase(it) : std::next(it);
    }
    document["release"] = release;
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace vorn
