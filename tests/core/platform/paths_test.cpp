#include "core/platform/paths.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(PathsInsideWorkingDir, Cases)
{
    struct Case {
        std::string_view path;
        std::optional<std::string> cleaned;
    };
    const Case cases[] = {
        {"old.dll", "old.dll"},
        {"data\\x.pak", "data/x.pak"},
        {"data/./sub//x.pak", "data/sub/x.pak"},
        {"data\\..\\old.dll", "old.dll"},
        {"a/b/../../c", "c"},
        {"dir/", "dir"},
        {"..", std::nullopt},
        {"../outside.txt", std::nullopt},
        {"data\\..\\..\\outside.txt", std::nullopt},
        {"a/../../b", std::nullopt},
        {".", std::nullopt},
        {"a/..", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"\\Windows\\win.ini", std::nullopt},
        {"C:\\Windows\\win.ini", std::nullopt},
        {"c:relative.txt", std::nullopt},
        {"\\\\server\\share\\file", std::nullopt},
        {"//server/share/file", std::nullopt},
        {"\\\\?\\C:\\file", std::nullopt},
        {std::string_view("a\0b", 3), std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        EXPECT_EQ(cleanPathInsideWorkingDir(c.path), c.cleaned);
    }
}

TEST(LastPathElement, Cases)
{
    struct Case {
        std::string_view path;
        std::string_view last;
    };
    const Case cases[] = {
        {"skin/buttons/oyna.png", "oyna.png"},
        {"skin\\buttons\\oyna.png", "oyna.png"},
        {"skin\\buttons/oyna.png", "oyna.png"},
        {"skin/buttons\\oyna.png", "oyna.png"},
        {"oyna.png", "oyna.png"},
        {"skin/", ""},
        {"/", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        EXPECT_EQ(lastPathElement(c.path), c.last);
    }
}

} // namespace
} // namespace vorn
