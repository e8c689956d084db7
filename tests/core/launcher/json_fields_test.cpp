#include "core/launcher/json_fields.h"
#include "core/updater/pass/update_pass.h"
#include "tests/fuzz/streamed_json_check.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include <pthread.h>

namespace vorn {
namespace {

// The bound on nesting (json::maxDepth) and its error text.
constexpr std::size_t bound = 64;
const std::string tooDeep = "json: nesting deeper than 64 levels";

// Runs `body` on a thread with a 1 MB stack, the default for a thread on Windows, so that
// recursion as deep as the input shows as a crash here too.
void runOnSmallStack(std::function<void()> body)
{
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, std::size_t{1} << 20), 0);
    pthread_t thread;
    // pthread_create takes a plain function pointer, so this lambda captures nothing and gets
    // `body` through its argument.
    auto run = [](void* f) -> void* {
        (*static_cast<std::function<void()>*>(f))();
        return nullptr;
    };
    // The thread receives the address of a parameter of this function, which stays valid only
    // because the join below waits for the thread to finish.
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &body), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

std::string nested(std::size_t depth, const std::string& open, const std::string& close,
                   const std::string& inner)
{
    // As an example, depth 2 with "[", "]" and "1" gives [[1]].
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + inner.size());
    for (std::size_t i = 0; i < depth; ++i) {
        text += open;
    }
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) {
        text += close;
    }
    return text;
}

TEST(JsonDepth, DocumentsDeeperThanTheBoundAreRefused)
{
    struct Case {
        std::size_t depth;
        const char* open;
        const char* close;
        bool accepted;
    };
    // The depth counts repeats, not levels. An array holding an object opens two levels, so 32
    // repeats reach exactly 64 and pass, while 33 make 66 and are refused.
    const Case cases[] = {
        {1, "[", "]", true},
        {bound, "[", "]", true},
        {bound, R"({"k":)", "}", true},
        {bound / 2, R"([{"k":)", "}]", true},
        {bound + 1, "[", "]", false},
        {bound + 1, R"({"k":)", "}", false},
        {bound / 2 + 1, R"([{"k":)", "}]", false},
        {100000, "[", "]", false},
        {100000, R"({"k":)", "}", false},
    };
    // Capturing by reference works because the call returns only after the thread has ended.
    runOnSmallStack([&] {
        for (const Case& c : cases) {
            for (bool whole : {true, false}) {
                // The trace is set inside the thread, since googletest keeps traces per thread.
                SCOPED_TRACE(std::to_string(c.depth) + " x " + c.open +
                             (whole ? " whole document" : " first value"));
                // The trailing "x" follows the first value, which the first-value parser must
                // leave alone. The depth limit has to hold for both ways of parsing.
                const std::string text = nested(c.depth, c.open, c.close, "1") + (whole ? "" : "x");
                auto parsed = whole ? json::parseDocument(text) : json::parseFirstValue(text);
                if (c.accepted) {
                    EXPECT_TRUE(parsed.ok()) << parsed.error().text;
                } else {
                    // A failed ASSERT leaves only the lambda, which skips the remaining cases.
                    ASSERT_FALSE(parsed.ok());
                    EXPECT_EQ(parsed.error().text, tooDeep);
                }
            }
        }
    });
}

TEST(JsonDepth, FileListWithADeepExtraValue)
{
    // The list itself opens three levels: the document, "files" and the entry.
    struct Case {
        std::size_t extraDepth;
        bool accepted;
    };
    // With the three outer levels, 61 arrays reach the bound of 64 and 62 go one past it. The
    // limit applies although "extra" is not a field the list uses.
    const Case cases[] = {
        {bound - 3, true},
        {bound - 2, false},
        {10000, false},
        {100000, false},
    };
    runOnSmallStack([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.extraDepth);
            // "path" comes after the deep value, so an accepted case also shows that reading
            // carries on behind it.
            const std::string body = R"({"files":[{"name":"a","extra":)" +
                                     nested(c.extraDepth, "[", "]", "") + R"(,"path":"a.bin"}]})";
            auto list = parseFileList(body);
            if (c.accepted) {
                ASSERT_TRUE(list.ok()) << list.error().text;
                ASSERT_EQ(list->Files.size(), 1U);
                EXPECT_EQ(list->Files[0].Path, "a.bin");
            } else {
                ASSERT_FALSE(list.ok());
                EXPECT_EQ(list.error().text, tooDeep);
            }
        }
    });
}

TEST(JsonSize, ObjectWithManyKeysIsReadWhole)
{
    std::string body = R"({"files":[{"name":"a")";
    // 400000 unknown keys separate the first "name" from the fields that matter, so the reader has
    // to get through all of them.
    for (int i = 0; i < 400000; ++i) {
        body += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    }
    body += R"(,"path":"a.bin","NAME":"b"}]})";
    auto list = parseFileList(body);
    ASSERT_TRUE(list.ok()) << list.error().text;
    ASSERT_EQ(list->Files.size(), 1U);
    // "NAME" matches the same field as "name" and comes later in the document, so its value
    // replaces "a".
    EXPECT_EQ(list->Files[0].Name, "b");
    EXPECT_EQ(list->Files[0].Path, "a.bin");
}

// The defaults show which members a document left untouched.
struct Record {
    std::string Name;
    std::string Other;
    std::int64_t Count = 0;
    std::vector<std::string> Tags;
};

Status readRecord(const json::Json& value, Record& r, const std::string& path)
{
    // Two fields differ only in letter case. An exact spelling goes to its own field, so "NAME"
    // fills Other, while mixed spellings such as "Name" go to Name, the first of the two listed.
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
    // The last matching key wins, but null depends on the type. For a number it changes nothing,
    // so 1, null, 3, null ends as 3; for a list it clears what was read before. A repeated list
    // replaces the earlier one and is not appended to it.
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
    // Messages name the place of the bad value, down to the index in tags[0], and an empty path is
    // shown as "document". The number 1.5 is valid JSON but has no int64 form. A repeated key is
    // checked at each occurrence, so a good first "name" doesn't hide a bad second one.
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
        // The text itself must parse, so that the error compared below can only come from reading
        // the fields.
        ASSERT_TRUE(document.ok()) << document.error().text;
        Record r;
        auto status = readRecord(*document, r, "");
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().text, c.error);
    }
}

// Streaming the items of "files" arrays changes nothing that is read: the same items in the same
// arrays, and the rest of the tree as a whole parse gives it.
TEST(JsonStreaming, StreamedArraysHoldWhatAWholeParseHolds)
{
    const char* documents[] = {
        R"({"files": [1, "a", null, {"x": [1, {"y": []}]}, [2, [3]]]})",
        R"({"files": [], "Files": [{"a": 1}], "other": [5], "FILES": 7, "files": [true]})",
        R"({"nested": {"files": [1, 2]}, "files": [{"files": [3]}]})",
        R"([{"files": [1]}])",
        R"({"files": [1, 2] trailing)",
        R"({"files": [1, 2)",
        R"({"files": [{"a": 1}, {"a": })",
        R"("files")",
        R"({})",
    };
    for (const char* text : documents) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(test::streamingAgrees(text, "files"));
    }
}

} // namespace
} // namespace vorn
