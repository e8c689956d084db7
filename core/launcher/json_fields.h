#pragma once

#include "core/common/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Maps JSON documents onto the launcher's records with one set of reading rules:
// - a key is matched to a field without regard to letter case, an exact match preferred;
//   keys that name no field are ignored, and a repeated key is read again over the first;
// - a missing key, or the value null, leaves the field as it is;
// - a value of another JSON type than the field's fails the whole document;
// - integers are whole JSON numbers that fit in a signed 64-bit value.
namespace vorn::json {

using Json = nlohmann::ordered_json;

struct Field {
    std::string_view key;
    // Reads the value into the field; `path` names the value in error texts.
    std::function<Status(const Json& value, const std::string& path)> read;
};

Field field(std::string_view key, std::string& target);
Field field(std::string_view key, std::int64_t& target);
Field field(std::string_view key, bool& target);
Field field(std::string_view key, std::vector<std::string>& target);

// A field holding an object or a list of objects, read by `readItem`.
template <class T>
Field field(std::string_view key, T& target,
            Status (*readItem)(const Json&, T&, const std::string&));
template <class T>
Field field(std::string_view key, std::vector<T>& target,
            Status (*readItem)(const Json&, T&, const std::string&));

Status readObject(const Json& value, std::initializer_list<Field> fields, const std::string& path);
Status readList(const Json& value, const std::string& path,
                const std::function<Status(const Json& item, std::size_t index,
                                           const std::string& path)>& readItem);
Error typeError(const Json& value, std::string_view expected, const std::string& path);

// Parses a whole document; trailing data after the value is an error.
Result<Json> parseDocument(std::string_view text);
// Parses the first JSON value of the text and ignores whatever follows it.
Result<Json> parseFirstValue(std::string_view text);

template <class T>
Field field(std::string_view key, T& target,
            Status (*readItem)(const Json&, T&, const std::string&))
{
    return {key, [&target, readItem](const Json& value, const std::string& path) {
                return readItem(value, target, path);
            }};
}

template <class T>
Field field(std::string_view key, std::vector<T>& target,
            Status (*readItem)(const Json&, T&, const std::string&))
{
    return {key, [&target, readItem](const Json& value, const std::string& path) -> Status {
                if (value.is_null()) {
                    target.clear();
                    return {};
                }
                std::vector<T> items;
                auto status = readList(
                    value, path, [&](const Json& item, std::size_t, const std::string& at) {
                        items.emplace_back();
                        return item.is_null() ? Status{} : readItem(item, items.back(), at);
                    });
                if (status.ok()) {
                    target = std::move(items);
                }
                return status;
            }};
}

} // namespace vorn::json
