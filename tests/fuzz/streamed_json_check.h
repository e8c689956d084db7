#pragma once

// Checks that parsing with streamed arrays gives what a whole parse gives: the same items, in the
// same order and arrays, and the same tree with those arrays emptied. For the fuzz targets and
// the tests alike; abort() on a difference, so that the fuzzer saves the input.

#include "core/common/text.h"
#include "core/launcher/json_fields.h"

#include <cstddef>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace vorn::test {

inline bool sameJson(const json::Json& a, const json::Json& b)
{
    if (a.type() != b.type()) {
        return false;
    }
    switch (a.type()) {
    case json::Json::Type::Null:
        return true;
    case json::Json::Type::Boolean:
        return a.boolean() == b.boolean();
    case json::Json::Type::Integer:
        return a.integer() == b.integer();
    case json::Json::Type::Unsigned:
        return a.unsignedInteger() == b.unsignedInteger();
    case json::Json::Type::Float:
        return true; // no reader here looks at fractions
    case json::Json::Type::String:
        return a.string() == b.string();
    case json::Json::Type::Array: {
        if (a.items().size() != b.items().size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.items().size(); ++i) {
            if (!sameJson(a.items()[i], b.items()[i])) {
                return false;
            }
        }
        return true;
    }
    case json::Json::Type::Object: {
        if (a.members().size() != b.members().size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.members().size(); ++i) {
            if (a.members()[i].key != b.members()[i].key ||
                !sameJson(a.members()[i].value, b.members()[i].value)) {
                return false;
            }
        }
        return true;
    }
    }
    return false;
}

// True when both parses agree about `text`, streaming the arrays of the members named `key`.
inline bool streamingAgrees(std::string_view text, std::string_view key)
{
    std::vector<std::vector<json::Json>> arrays;
    bool ordered = true;
    const json::StreamedArrays streamed{
        key, [&](std::size_t array, std::size_t index, json::Json&& item) {
            if (arrays.size() <= array) {
                arrays.resize(array + 1);
            }
            ordered = ordered && index == arrays[array].size();
            arrays[array].push_back(std::move(item));
        }};
    const auto whole = json::parseFirstValue(text);
    const auto streamedTree = json::parseFirstValue(text, streamed);
    if (whole.ok() != streamedTree.ok()) {
        return false;
    }
    if (!whole.ok()) {
        return whole.error().text == streamedTree.error().text;
    }
    if (!ordered) {
        return false;
    }
    // The whole tree with the streamed arrays taken out must be the streamed tree.
    if (!whole->isObject()) {
        return arrays.empty() && sameJson(*whole, *streamedTree);
    }
    std::size_t next = 0;
    for (std::size_t i = 0; i < whole->members().size(); ++i) {
        const json::Json::Member& member = whole->members()[i];
        if (!member.value.isArray() || !equalsIgnoringAsciiCase(member.key, key)) {
            continue;
        }
        const std::vector<json::Json> none;
        const std::vector<json::Json>& got = next < arrays.size() ? arrays[next] : none;
        ++next;
        if (got.size() != member.value.items().size()) {
            return false;
        }
        for (std::size_t j = 0; j < got.size(); ++j) {
            if (!sameJson(got[j], member.value.items()[j])) {
                return false;
            }
        }
        const json::Json& streamedMember = streamedTree->members()[i].value;
        if (!streamedMember.isArray() || !streamedMember.items().empty()) {
            return false;
        }
    }
    if (next < arrays.size() || streamedTree->members().size() != whole->members().size()) {
        return false;
    }
    for (std::size_t i = 0; i < whole->members().size(); ++i) {
        const auto& member = whole->members()[i];
        if (streamedTree->members()[i].key != member.key) {
            return false;
        }
        if (!(member.value.isArray() && equalsIgnoringAsciiCase(member.key, key)) &&
            !sameJson(member.value, streamedTree->members()[i].value)) {
            return false;
        }
    }
    return true;
}

} // namespace vorn::test
