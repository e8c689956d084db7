/*
 * Rewrites a file list's JSON with new "release", "signed" and "expires" members at its end, and
 * keeps the other members in their order.
 */
#include "core/publish/list_release.h"

#include "core/common/text.h"

#include <nlohmann/json.hpp>

namespace vorn {

Result<std::string> withSigningFields(std::string_view list, const SigningFields& fields)
{
    nlohmann::ordered_json document =
        nlohmann::ordered_json::parse(list, nullptr, false, /*ignore_comments=*/false);
    if (document.is_discarded() || !document.is_object()) {
        return Error{"not a JSON object"};
    }
    // Old fields go whatever their ASCII case, so none is left beside a new one. erase already
    // returns the next member, so only the other branch steps on.
    for (auto it = document.begin(); it != document.end();) {
        const std::string key = asciiLower(it.key());
        it = key == "release" || key == "signed" || key == "expires" ? document.erase(it)
                                                                     : std::next(it);
    }
    document["release"] = fields.release;
    if (fields.signedAt) {
        document["signed"] = *fields.signedAt;
    }
    if (fields.expires) {
        document["expires"] = *fields.expires;
    }
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace vorn
