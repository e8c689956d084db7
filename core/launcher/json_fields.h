#pragma once

#include "core/common/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Maps JSON documents onto the launcher's records with one set of reading rules:
// - a key is matched to a field without regard to letter case, an exact match preferred;
//   keys that name no field are ignored, and a repeated key is read again over the first;
// - a missing key, or the value null, leaves the field as it is;
// - a value of another JSON type than the field's fails the whole document;
// - integers are whole JSON numbers that fit in a signed 64-bit value.
// Documents nested deeper than maxDepth arrays and objects are refused; reading takes time
// linear in the document's size.
namespace vorn::json {

// Arrays and objects a document may open one inside another; the launcher's own documents need
// about 4. A tree is never deeper, so copying and destroying one recurses at most this far.
inline constexpr std::size_t maxDepth = 64;

class TreeBuilder;

// A parsed JSON value. Only the parsers below make one, so its depth is at most maxDepth.
// An object keeps its members in document order, repeated keys included.
class Json final {
public:
    enum class Type { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };
    struct Member;

    Json() = default;

    Type type() const { return static_cast<Type>(v.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBoolean() const { return type() == Type::Boolean; }
    bool isString() const { return type() == Type::String; }
    bool isArray() const { return type() == Type::Array; }
    bool isObject() const { return type() == Type::Object; }

    // Each of these requires the matching type.
    bool boolean() const { return std::get<bool>(v); }
    // A JSON integer is Unsigned when it has no minus sign, Integer when it has one.
    std::int64_t integer() const { return std::get<std::int64_t>(v); }
    std::uint64_t unsignedInteger() const { return std::get<std::uint64_t>(v); }
    const std::string& string() const { return std::get<std::string>(v); }
    const std::vector<Json>& items() const { return std::get<std::vector<Json>>(v); }
    const std::vector<Member>& members() const { return std::get<std::vector<Member>>(v); }

private:
    friend class TreeBuilder;

    // In the order of Type.
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string,
                 std::vector<Json>, std::vector<Member>>
        v;
};

struct Json::Member {
    std::string key;
    Json value;
};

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

// Parses a whole document; trailing data after the value is an error. Nesting deeper than
// maxDepth fails with "json: nesting deeper than 64 levels".
Result<Json> parseDocument(std::string_view text);
// Parses the first JSON value of the text and ignores whatever follows it; the same depth bound.
Result<Json> parseFirstValue(std::string_view text);

// With a root object, the items of the arrays that are the values of its members named `key`
// (letter case aside) go to `take` one by one as each is parsed, in document order, and are not
// kept: those arrays stay in the tree, empty, and `array` counts them from 0. A long list is then
// never held twice, once as a tree and once as what is read from it.
struct StreamedArrays {
    std::string_view key;
    std::function<void(std::size_t array, std::size_t index, Json&& item)> take;
};
Result<Json> parseFirstValue(std::string_view text, const StreamedArrays& streamed);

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
                if (value.isNull()) {
                    target.clear();
                    return {};
                }
                std::vector<T> items;
                // Grown once: a long list would otherwise be copied on every doubling.
                if (value.isArray()) {
                    items.reserve(value.items().size());
                }
                auto status = readList(
                    value, path, [&](const Json& item, std::size_t, const std::string& at) {
                        items.emplace_back();
                        return item.isNull() ? Status{} : readItem(item, items.back(), at);
                    });
                if (status.ok()) {
                    target = std::move(items);
                }
                return status;
            }};
}

} // namespace vorn::json
