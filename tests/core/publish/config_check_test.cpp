/*
 * Tests the checker of launcher configurations at three levels: the edit distance between two
 * words, the findings for a JSON text given directly, and the exit code and output of the publish
 * program's check-config command. The middle level runs a table of JSON texts, each with the
 * findings it must yield, and then the configuration in the source tree, which must yield none.
 * Picture files are written first, because whether a background_image is reported depends on what
 * is on disk.
 */
#include "core/publish/config_check.h"
#include "tests/core/publish/publish_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

using test::readFile;
using test::runPublish;
using test::writeFile;

// The distance counts inserted, removed and replaced bytes. Equal words, two empty ones included,
// are 0 apart.
TEST(EditDistanceTest, CountsSingleByteEdits)
{
    EXPECT_EQ(editDistance("", ""), 0u);
    EXPECT_EQ(editDistance("title", "title"), 0u);
    EXPECT_EQ(editDistance("tittle", "title"), 1u);
    // Two neighbouring letters swapped cost 2, not 1: "ht" becomes "th" by two replacements, as a
    // swap is no edit of its own.
    EXPECT_EQ(editDistance("widht", "width"), 2u);
    // Against an empty word the distance is the other word's length, here three insertions.
    EXPECT_EQ(editDistance("", "abc"), 3u);
    // k to s, e to i, and a g added at the end: 3 edits across words of different length.
    EXPECT_EQ(editDistance("kitten", "sitting"), 3u);
}

using ConfigCheckTest = test::TempDirTest;

// An alias is enough to give these tests their own suite name, since they add nothing to the
// temporary folder fixture.
TEST_F(ConfigCheckTest, BadConfigurations)
{
    // The first case names this picture by its path as written, so it must be found there.
    writeFile("resimler/buton.png", "png");
    // The first case asks for "x/kaynak.png", which does not exist under x. It passes because a
    // file of that name lies in resources, so moving this file would make that case report a
    // missing picture.
    writeFile("resources/kaynak.png", "png");
    struct Case {
        std::string name;
        std::string json;
        // In the order of the keys in the JSON text, as they are compared by index. Each problem
        // is only the beginning of the expected message.
        std::vector<ConfigFinding> findings;
    };
    // A suggestion appears only when a known word is near: "Launch_Game" is 2 edits from
    // "launch_game", as case counts, while "fly" and "zzzzzzzzzz" get none. "base_url_3" is one
    // edit from both "base_url_1" and "base_url_2", and the first is named. An empty action is
    // accepted, and so is "oyna.png" without a file, being built in, but "OYNA.png" is not. The \n
    // inside the raw strings is JSON's escape, so the key reaches the checker with a real line
    // break.
    const std::vector<Case> cases = {
        {"nothing wrong",
         R"({"launcher":{"Title":"T","width":700,"height":500,"background":{"type":"gif"}},
             "buttons":[{"action":"show_wiki","background_image":"oyna.png","text_color":"#FFaa00"},
                        {"action":"","background_image":"resimler/buton.png"},
                        {"background_image":"x/kaynak.png"}],
             "server":{"port":13000},"files_to_delete":["a"]})",
         {}},
        {"unknown keys with the nearest known one",
         R"({"launcher":{"tittle":"T","background":{"paht":"a.png"}},"buttonz":[],
             "update_page":{"buttons":[{"acton":"x"}]},"zzzzzzzzzz":1})",
         {{"launcher.tittle", "unknown key, the launcher ignores it; did you mean \"title\"?"},
          {"launcher.background.paht",
           "unknown key, the launcher ignores it; did you mean \"path\"?"},
          {"buttonz", "unknown key, the launcher ignores it; did you mean \"buttons\"?"},
          {"update_page.buttons[0].acton",
           "unknown key, the launcher ignores it; did you mean \"action\"?"},
          {"zzzzzzzzzz", "unknown key, the launcher ignores it"}}},
        {"colours",
         R"({"update_page":{"title_color":"red","status_color":"#ff00"},
             "server_status":{"color":"#12345678"},"buttons":[{"text_color":"#gg0000"}]})",
         {{"update_page.title_color",
           "\"red\" is not #rrggbb: the launcher uses its default colour"},
          {"update_page.status_color",
           "\"#ff00\" is not #rrggbb: the launcher uses its default colour"},
          {"server_status.color", "\"#12345678\" is not #rrggbb: the launcher reads it as #123456"},
          {"buttons[0].text_color",
           "\"#gg0000\" is not #rrggbb: the launcher uses its default colour"}}},
        {"actions",
         R"({"buttons":[{"action":"show_wikki"},{"action":"Launch_Game"},{"action":"fly"}]})",
         {{"buttons[0].action",
           "unknown action \"show_wikki\": the button does nothing; did you mean \"show_wiki\"?"},
          {"buttons[1].action", "unknown action \"Launch_Game\": the button does nothing; did "
                                "you mean \"launch_game\"?"},
          {"buttons[2].action", "unknown action \"fly\": the button does nothing"}}},
        {"pictures",
         R"({"buttons":[{"background_image":"yok.png"},{"background_image":"OYNA.png"}]})",
         {{"buttons[0].background_image",
           "\"yok.png\" is neither a file nor a built-in picture: the button has no picture"},
          {"buttons[1].background_image",
           "\"OYNA.png\" is neither a file nor a built-in picture: the button has no picture"}}},
        {"sizes",
         R"({"launcher":{"width":-1,"height":20000},"update_page":{"title_size":-3},
             "buttons":[{"width":-5,"font_size":5000}],"server":{"port":70000},
             "game":{"max_instances":-1}})",
         {{"launcher.width", "-1 is out of range (0 to 10000)"},
          {"launcher.height", "20000 is out of range (0 to 10000)"},
          {"update_page.title_size", "-3 is out of range (0 to 1000)"},
          {"buttons[0].width", "-5 is out of range (0 to 10000)"},
          {"buttons[0].font_size", "5000 is out of range (0 to 1000)"},
          {"server.port", "70000 is out of range (0 to 65535)"},
          {"game.max_instances", "-1 is out of range (0 to 1000)"}}},
        {"further bases",
         R"({"server":{"base_url":"https://a/","base_url_1":"https://b/","base_url_2":"https://c/",
             "base_url_3":"https://d/"}})",
         {{"server.base_url_3",
           "unknown key, the launcher ignores it; did you mean \"base_url_1\"?"}}},
        {"further bases without a first",
         R"({"server":{"base_url_1":"https://b/","base_url_2":"https://c/"}})",
         {{"server.base_url_1", "ignored without server.base_url or server.filelist_url: the "
                                "launcher then reads every address from launcher.ini"},
          {"server.base_url_2", "ignored without server.base_url or server.filelist_url: the "
                                "launcher then reads every address from launcher.ini"}}},
        // The key is compiled into the launcher, so one it cannot read stops every update.
        {"a public key the launcher reads",
         R"({"server":{"filelist_public_key":"jDXbb0P4CNe7AhjqMYPjlOS8Qes+9LEKbWijMXpAbyo=\n"}})",
         {}},
        {"a public key as PEM text",
         R"({"server":{"filelist_public_key":"-----BEGIN PUBLIC KEY-----\n)"
         R"(MCowBQYDK2VwAyEAjDXbb0P4CNe7AhjqMYPjlOS8Qes+9LEKbWijMXpAbyo=\n)"
         R"(-----END PUBLIC KEY-----\n"}})",
         {{"server.filelist_public_key", "the launcher cannot read this key"}}},
        {"a public key as the base64 of its whole DER form",
         R"({"server":{"filelist_public_key":)"
         R"("MCowBQYDK2VwAyEAjDXbb0P4CNe7AhjqMYPjlOS8Qes+9LEKbWijMXpAbyo="}})",
         {{"server.filelist_public_key", "the launcher cannot read this key"}}},
        {"a public key that is not base64",
         R"({"server":{"filelist_public_key":"vorn.pub"}})",
         {{"server.filelist_public_key", "the launcher cannot read this key"}}},
        {"a file the launcher cannot read",
         R"({"launcher":{"width":"700"}})",
         {{"", "the launcher cannot read this file and runs on its defaults: "}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto findings = checkLauncherConfig(c.json);
        // Must stop the test on a mismatch, since the loop below indexes both lists with one
        // counter. It also catches a finding too many, which comparing the expected ones alone
        // would let through.
        ASSERT_EQ(findings.size(), c.findings.size());
        for (std::size_t i = 0; i < findings.size(); ++i) {
            EXPECT_EQ(findings[i].where, c.findings[i].where);
            // A prefix, because the message for an unreadable file goes on after its colon with
            // details that the table leaves open.
            EXPECT_TRUE(findings[i].problem.starts_with(c.findings[i].problem))
                << findings[i].problem;
        }
    }
}

TEST_F(ConfigCheckTest, TheShippedConfigurationIsClean)
{
    // The path is joined from literals at compile time and leads into the source tree, not into
    // the test's temporary folder.
    const auto findings =
        checkLauncherConfig(readFile(VORN_SOURCE_DIR "/assets/launcher_config.json"));
    // Fails once per finding instead of comparing a count, so that one run lists every key to be
    // corrected.
    for (const ConfigFinding& finding : findings) {
        ADD_FAILURE() << finding.where << ": " << finding.problem;
    }
}

TEST_F(ConfigCheckTest, ProgramLooksPicturesUpBesideTheFileAndNeverShowsTheToken)
{
    // Lies in game, beside the configuration, while the program is given
    // "game/launcher_config.json" from the folder above. A lookup from the working directory would
    // miss it.
    writeFile("game/tuş.png", "png");
    // Two mistakes on purpose: "open_ur1" ends in the digit one, and max_instances is below 0. The
    // second sits in the same object as the token, so reporting it must not print its neighbour.
    writeFile("game/launcher_config.json",
              R"({"buttons":[{"background_image":"tuş.png","action":"open_ur1"}],)"
              R"("game":{"launch_args":"s3cr3t-token","max_instances":-2}})");
    // No des.png is written, so this passes only as a built-in picture.
    writeFile("good.json", R"({"buttons":[{"background_image":"des.png"}]})");

    const auto bad = runPublish({"check-config", "game/launcher_config.json"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.out.find("buttons[0].action: unknown action \"open_ur1\""), std::string::npos)
        << bad.out;
    EXPECT_NE(bad.out.find("game.max_instances"), std::string::npos) << bad.out;
    // The picture's name would appear in the output only if it had been reported as not found.
    EXPECT_EQ(bad.out.find("tuş.png"), std::string::npos) << bad.out;
    // Searches for the first part of the token, so a shortened copy in the output fails too.
    EXPECT_EQ(bad.out.find("s3cr3t"), std::string::npos) << bad.out;

    const auto good = runPublish({"check-config", "good.json"});
    EXPECT_EQ(good.exitCode, 0) << good.out;
    // A file that is not there ends with 1, the same exit code as one with findings, so a script
    // cannot take it for a passed check.
    const auto missing = runPublish({"check-config", "missing.json"});
    EXPECT_EQ(missing.exitCode, 1);
}

} // namespace
} // namespace vorn
