#include "core/launcher/json_fields.h"

#include "core/common/text.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <type_traits>
#include <utility>

namespace vorn::json {

// Growing a list moves its values; a copy there would cost a walk of every subtree.
static_assert(std::is_nothrow_move_constructible_v<Json>);

// Builds a Json tree from nlohmann's parser events. The parser keeps its own nesting on a heap
// stack, and this builder refuses to open a container beyond maxDepth, so nothing recurses with
// the input. Members are appended without lookups, which keeps objects linear in their size.
class TreeBuilder final {
public:
    using Sax = nlohmann::json;

    explicit TreeBuilder(Json& root, const StreamedArrays* streamed = nullptr)
        : root(root)
        , streamed(streamed)
    {
    }

    // Stays empty until an event is refused or the parser reports an error.
    const std::string& error() const { return failure; }

    bool null()
    {
        place(Json{});
        handOverLast();
        return true;
    }
    bool boolean(bool value) { return placeScalar(value); }
    bool number_integer(Sax::number_integer_t value) { return placeScalar(value); }
    bool number_unsigned(Sax::number_unsigned_t value) { return placeScalar(value); }
    bool number_float(Sax::number_float_t value, const Sax::string_t&)
    {
        return placeScalar(value);
    }
    bool string(Sax::string_t& value) { return placeScalar(std::move(value)); }
    bool binary(Sax::binary_t&)
    {
        failure = "json: binary values are not JSON text";
        return false;
    }
    bool start_object(std::size_t) { return open(std::vector<Json::Member>{}); }
    bool key(Sax::string_t& name)
    {
        pendingKey = std::move(name);
        return true;
    }
    bool end_object()
    {
        openContainers.pop_back();
        handOverLast();
        return true;
    }
    bool start_array(std::size_t)
    {
        const bool streams = streamed != nullptr && openContainers.size() == 1 && root.isObject() &&
                             equalsIgnoringAsciiCase(pendingKey, streamed->key);
        if (!open(std::vector<Json>{})) {
            return false;
        }
        if (streams) {
            streaming = openContainers.back();
            streamedIndex = 0;
            streamedArray = streamedCount++;
        }
        return true;
    }
    bool end_array()
    {
        if (openContainers.back() == streaming) {
            streaming = nullptr;
        }
        openContainers.pop_back();
        handOverLast();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e)
    {
        failure = e.what();
        return false;
    }

private:
    template <class T> bool placeScalar(T&& value)
    {
        Json json;
        json.v = std::forward<T>(value);
        place(std::move(json));
        handOverLast();
        return true;
    }

    // An item of a streamed array is handed over once it is whole, and not kept.
    void handOverLast()
    {
        if (streaming == nullptr || openContainers.empty() || openContainers.back() != streaming) {
            return;
        }
        auto& items = std::get<std::vector<Json>>(streaming->v);
        streamed->take(streamedArray, streamedIndex++, std::move(items.back()));
        items.pop_back();
    }

    template <class Container> bool open(Container&& empty)
    {
        // Tested before the new container is stored, so at most maxDepth containers are open at
        // once.
        if (openContainers.size() >= maxDepth) {
            failure = "json: nesting deeper than " + std::to_string(maxDepth) + " levels";
            return false;
        }
        Json json;
        json.v = std::forward<Container>(empty);
        // What is remembered is the address of the value inside the tree, as returned by place(),
        // and not that of the local `json`.
        openContainers.push_back(place(std::move(json)));
        return true;
    }

    // Pointers to open containers stay valid: a container's own list only grows after the
    // child that is open inside it has been closed.
    Json* place(Json value)
    {
        // Nothing is open for the outermost value, so it becomes the root itself.
        if (openContainers.empty()) {
            root = std::move(value);
            return &root;
        }
        Json& parent = *openContainers.back();
        if (auto* items = std::get_if<std::vector<Json>>(&parent.v)) {
            return &items->emplace_back(std::move(value));
        }
        // Containers are the only values put on the stack, so a parent that is not an array holds
        // members.
        auto& members = std::get<std::vector<Json::Member>>(parent.v);
        return &members.emplace_back(Json::Member{std::move(pendingKey), std::move(value)}).value;
    }

    Json& root;
    const StreamedArrays* streamed;
    Json* streaming = nullptr; // the streamed array open now
    std::size_t streamedCount = 0;
    std::size_t streamedArray = 0;
    std::size_t streamedIndex = 0;
    std::vector<Json*> openContainers;
    std::string pendingKey;
    std::string failure;
};

namespace {

std::string jsonTypeName(const Json& value)
{
    switch (value.type()) {
    case Json::Type::Object:
        return "object";
    case Json::Type::Array:
        return "array";
    case Json::Type::String:
        return "string";
    case Json::Type::Boolean:
        return "bool";
    case Json::Type::Null:
        return "null";
    // Signed, unsigned and floating-point numbers share one name in error texts.
    default:
        return "number";
    }
}

// "server" and "port" give "server.port"; at the top level the key stands alone without a dot.
std::string childPath(const std::string& path, std::string_view key)
{
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

Result<Json> parse(std::string_view text, bool strict, const StreamedArrays* streamed = nullptr)
{
    Json result;
    TreeBuilder builder(result, streamed);
    try {
        if (!nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json,
                                       strict)) {
            return Error{builder.error().empty() ? std::string("json: syntax error")
                                                 : builder.error()};
        }
    } catch (const nlohmann::json::exception& e) {
        return Error{e.what()};
    }
    return result;
}

} // namespace

// Yields texts such as "json: cannot unmarshal string into server.port of type int64"; an empty
// path is shown as "document".
Error typeError(const Json& value, std::string_view expected, const std::string& path)
{
    return Error{"json: cannot unmarshal " + jsonTypeName(value) + " into " +
                 (path.empty() ? std::string("document") : path) + " of type " +
                 std::string(expected)};
}

// The returned Field keeps a reference to `target`, so it must not be used after the target is
// gone. The other overloads here do the same.
Field field(std::string_view key, std::string& target)
{
    return {key, [&target](const Json& value, const std::string& path) -> Status {
                if (value.isNull()) {
                    return {};
                }
                if (!value.isString()) {
                    return typeError(value, "string", path);
                }
                target = value.string();
                return {};
            }};
}

Field field(std::string_view key, std::int64_t& target)
{
    return {key, [&target](const Json& value, const std::string& path) -> Status {
                if (value.isNull()) {
                    return {};
                }
                if (value.type() == Json::Type::Integer) {
                    target = value.integer();
                    return {};
                }
                // Values above the signed maximum fall through to the type error instead of
                // wrapping to negative numbers. Floating-point values end there too, even whole
                // ones such as 1.0.
                if (value.type() == Json::Type::Unsigned &&
                    value.unsignedInteger() <=
                        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    target = static_cast<std::int64_t>(value.unsignedInteger());
                    return {};
                }
                return typeError(value, "int64", path);
            }};
}

Field field(std::string_view key, bool& target)
{
    return {key, [&target](const Json& value, const std::string& path) -> Status {
                if (value.isNull()) {
                    return {};
                }
                if (!value.isBoolean()) {
                    return typeError(value, "bool", path);
                }
                target = value.boolean();
                return {};
            }};
}

Field field(std::string_view key, std::vector<std::string>& target)
{
    return {key, [&target](const Json& value, const std::string& path) -> Status {
                if (value.isNull()) {
                    // Null empties a list, whereas the string, number and bool fields keep their
                    // value on null.
                    target.clear();
                    return {};
                }
                // Items are collected apart and moved over after success, so a bad element leaves
                // the target list unchanged.
                std::vector<std::string> items;
                auto status = readList(value, path,
                                       [&](const Json& item, std::size_t, const std::string& at) {
                                           // The new string exists before it is read, so a null
                                           // element passes and stays in the list as an empty
                                           // string.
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
    if (value.isNull()) {
        return {};
    }
    if (!value.isObject()) {
        return typeError(value, "object", path);
    }
    // Members are handled in document order, so when two of them match the same field the later
    // one overwrites the earlier.
    for (const auto& [key, member] : value.members()) {
        const Field* match = nullptr;
        for (const Field& f : fields) {
            if (f.key == key) {
                match = &f;
                break;
            }
        }
        // The second pass runs after the exact comparison has failed for the whole table, so an
        // exact match wins wherever it stands.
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
        // The path is built from the field's own key, so errors show that spelling even if the
        // document wrote "PORT" for "port".
        if (auto status = match->read(member, childPath(path, match->key)); !status.ok()) {
            return status;
        }
    }
    return {};
}

Status readList(const Json& value, const std::string& path,
                const std::function<Status(const Json&, std::size_t, const std::string&)>& readItem)
{
    // Null is an error here, unlike in readObject, so a caller that accepts null must test for it
    // first, as the string list field does.
    if (!value.isArray()) {
        return typeError(value, "array", path);
    }
    const std::vector<Json>& items = value.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Elements are named by their zero-based index, so the third entry of "files_to_delete" is
        // "files_to_delete[2]".
        if (auto status = readItem(items[i], i, path + "[" + std::to_string(i) + "]");
            !status.ok()) {
            return status;
        }
    }
    return {};
}

Result<Json> parseDocument(std::string_view text)
{
    return parse(text, true);
}

Result<Json> parseFirstValue(std::string_view text)
{
    return parse(text, false);
}

Result<Json> parseFirstValue(std::string_view text, const StreamedArrays& streamed)
{
    return parse(text, false, &streamed);
}

} // namespace vorn::json
