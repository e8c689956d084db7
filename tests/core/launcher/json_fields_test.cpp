#include "core/launcher/json_fields.h"
#include "core/updater/sync_pass.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace vorn {
namespace {

TEST(JsonSize, ObjectWithManyKeysIsReadWhole)
{
    std::string body = R"({"files":[{"name":"a")";
    for (int i = 0; i < 400000; ++i) {
        body += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    }
    body += R"(,"path":"a.bin","NAME":"b"}]})";
    auto list = parseFileList(body);
    ASSERT_TRUE(list.ok()) << list.error().text;
    ASSERT_EQ(list->Files.size(), 1U);
    EXPECT_EQ(list->Files[0].Name, "b");
    EXPECT_EQ(list->Files[0].Path, "a.bin");
}

struct Record {
    std::string Name;
    std::string Other;
    std::int64_t Count = 0;
    std::vector<std::string> Tags;
};

Status readRecord(const json::Json& value, Record& r, const std::string& path)
{
    return json::readObject(value,
                            {json::field("name", r.Name), json::field("NAME", r.Other),
                             json::field("count", r.Count), json::field("tags", r.Tags)},
                            path);
}

TEST(JsonFields, RepeatedKeysAreReadInDocumentOrder)
{
    struct Case {
        const char* text;
        const char* name;
        const char* other;
        std::int64_t count;
        std::vector<std::string> tags;
    };
    const Case cases[] = {
        {R"({"name":"a","name":"b"})", "b", "", 0, {}},
        {R"({"Name":"a","name":"b","nAmE":"c"})", "c", "", 0, {}},
        {R"({"NAME":"x","name":"a","Name":"b"})", "b", "x", 0, {}},
        {R"({"count":1,"count":null,"COUNT":3,"count":null})", "", "", 3, {}},
        {R"({"tags":["a"],"tags":["b","c"]})", "", "", 0, {"b", "c"}},
        {R"({"tags":["a"],"tags":null})", "", "", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto document = json::parseDocument(c.text);
        ASSERT_TRUE(document.ok()) << document.error().text;
        Record r;
        ASSERT_TRUE(readRecord(*document, r, "").ok());
        EXPECT_EQ(r.Name, c.name);
        EXPECT_EQ(r.Other, c.other);
        EXPECT_EQ(r.Count, c.count);
        EXPECT_EQ(r.Tags, c.tags);
    }
}

TEST(JsonFields, ErrorTexts)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"count":"1"})", "json: cannot unmarshal string into count of type int64"},
        {R"({"count":1.5})", "json: cannot unmarshal number into count of type int64"},
        {R"({"tags":[true]})", "json: cannot unmarshal bool into tags[0] of type string"},
        {R"({"tags":{}})", "json: cannot unmarshal object into tags of type array"},
        {R"({"name":"a","name":[]})", "json: cannot unmarshal array into name of type string"},
        {R"([])", "json: cannot unmarshal array into document of type object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto document = json::parseDocument(c.text);
        ASSERT_TRUE(document.ok()) << document.error().text;
        Record r;
        auto status = readRecord(*document, r, "");
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().text, c.error);
    }
}

} // namespace
} // namespace vorn
