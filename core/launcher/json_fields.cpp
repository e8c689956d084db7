#include "core/launcher/json_fields.h"

#include "core/common/text.h"

#include <limits>

namespace vorn::json {
namespace {

std::string jsonTypeName(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object:
        return "object";
    case Json::value_t::array:
        return "array";
    case Json::value_t::string:
        return "string";
    case Json::value_t::boolean:
        return "bool";
    case Json::value_t::null:
        return "null";
    default:
        return "number";
    }
}

std::string childPath(const std::string& path, std::string_view key)
{
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

} // namespace

Error typeError(const Json& value, std::string_view expected, const std::string& path)
{
    return Error{"json: cannot unmarshal " + jsonTypeName(value) + " into " +
                 (path.empty() ? std::string("document") : path) + " of type " +
                 std::string(expected)};
}

Field field(std::string_view key, std::string& target)
{
    return {key, [&target](const Json& value, const std::string& path) -> Status {
                if (value.is_null()) {
                    return {};
                }
                if (!value.is_string()) {
                    return typeError(value, "string", path);
                }
                target = value.get_ref<const std::string&>();
                return {};
            }};
}

Field field(std::string_view key, std::int64_t& target)
{
    return {key, [&target](const Json& value, const std::string& path) -> Status {
                if (value.is_null()) {
                    return {};
                }
                if (value.is_number_integer() && !value.is_number_unsigned()) {
                    target = value.get<std::int64_t>();
                    return {};
                }
                if (value.is_number_unsigned() &&
                    value.get<std::uint64_t>() <=
                        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    target = static_cast<std::int64_t>(value.get<std::uint64_t>());
                    return {};
                }
                return typeError(value, "int64", path);
            }};
}

Field field(std::string_view key, bool& target)
{
    return {key, [&target](const Json& value, const std::string& path) -> Status {
                if (value.is_null()) {
                    return {};
                }
                if (!value.is_boolean()) {
                    return typeError(value, "bool", path);
                }
                target = value.get<bool>();
                return {};
            }};
}

Field field(std::string_view key, std::vector<std::string>& target)
{
    return {key, [&target](const Json& value, const std::string& path) -> Status {
                if (value.is_null()) {
                    target.clear();
                    return {};
                }
                std::vector<std::string> items;
                auto status = readList(value, path,
                                       [&](const Json& item, std::size_t, const std::string& at) {
                                           items.emplace_back();
                                           return field("", items.back()).read(item, at);
                                       });
                if (status.ok()) {
                    target = std::move(items);
                }
                return status;
            }};
}

Status readObject(const Json& value, std::initializer_list<Field> fields, const std::string& path)
{
    if (value.is_null()) {
        return {};
    }
    if (!value.is_object()) {
        return typeError(value, "object", path);
    }
    for (const auto& [key, member] : value.items()) {
        const Field* match = nullptr;
        for (const Field& f : fields) {
            if (f.key == key) {
                match = &f;
                break;
            }
        }
        if (match == nullptr) {
            for (const Field& f : fields) {
                if (equalsIgnoringAsciiCase(f.key, key)) {
                    match = &f;
                    break;
                }
            }
        }
        if (match == nullptr) {
            continue;
        }
        if (auto status = match->read(member, childPath(path, match->key)); !status.ok()) {
            return status;
        }
    }
    return {};
}

Status readList(const Json& value, const std::string& path,
                const std::function<Status(const Json&, std::size_t, const std::string&)>& readItem)
{
    if (!value.is_array()) {
        return typeError(value, "array", path);
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (auto status = readItem(value[i], i, path + "[" + std::to_string(i) + "]");
            !status.ok()) {
            return status;
        }
    }
    return {};
}

Result<Json> parseDocument(std::string_view text)
{
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return Error{e.what()};
    }
}

Result<Json> parseFirstValue(std::string_view text)
{
    Json result;
    nlohmann::detail::json_sax_dom_parser<Json> builder(result, true);
    try {
        if (!Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, false)) {
            return Error{"json: syntax error"};
        }
    } catch (const Json::exception& e) {
        return Error{e.what()};
    }
    return result;
}

} // namespace vorn::json
