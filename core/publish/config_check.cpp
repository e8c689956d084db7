/*
 * Finds what the launcher would ignore or replace in a configuration, by looking at the same text
 * twice. parseLauncherConfig comes first, and when it fails its error is the single finding.
 * Otherwise the text is parsed again as plain JSON, and walkKeys compares that tree with the table
 * in knownKeys, while values checks the filled LauncherConfig. Both add to the findings of one
 * Checker, so the report lists keys first and values after them. nearest and editDistance supply
 * the suggestions for misspelt keys and actions.
 */
#include "core/publish/config_check.h"

#include "core/common/text.h"
#include "core/launcher/color.h"
#include "core/launcher/config.h"
#include "core/media/embedded_pictures.h"
#include "core/media/picture_path.h"
#include "core/updater/list/list_signature.h"
#include "core/window/buttons.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numeric>
#include <utility>

namespace vorn {
namespace {

using Json = nlohmann::ordered_json;

// The keys each object of the configuration may hold, as core/launcher/config.cpp reads them, and
// the kind of object a key holds (or a list of, for "buttons").
struct Key {
    std::string_view name;
    // Empty for a key whose value is not looked into. Otherwise it must name an entry of
    // knownKeys.
    std::string_view holds = {};
};
// Maps each kind of object to its keys; walkKeys starts at "root" and follows `holds` from there.
// Every kind named in a `holds` needs an entry of its own here, because the lookup throws for a
// missing one. Write the names in lower case: nearest lowers only the word it is given, not the
// candidates.
const std::map<std::string_view, std::vector<Key>>& knownKeys()
{
    static const std::map<std::string_view, std::vector<Key>> keys = {
        {"root",
         {{"launcher", "launcher"},
          {"update_page", "update_page"},
          {"server_status", "server_status"},
          {"buttons", "button"},
          {"server", "server"},
          {"game", "game"},
          {"features", "features"},
          {"files_to_delete"}}},
        {"launcher",
         {{"title"},
          {"width"},
          {"height"},
          {"icon"},
          {"borderless"},
          {"background", "background"}}},
        {"background", {{"type"}, {"path"}}},
        {"update_page",
         {{"title"},
          {"title_color"},
          {"title_size"},
          {"status_text"},
          {"status_color"},
          {"status_size"},
          {"progress_text"},
          {"progress_color"},
          {"progress_size"},
          {"background", "background"},
          {"buttons", "button"}}},
        {"button",
         {{"text"},
          {"action"},
          {"x"},
          {"y"},
          {"width"},
          {"height"},
          {"background_image"},
          {"background_color"},
          {"text_color"},
          {"font_size"},
          {"url"}}},
        {"server_status", {{"x"}, {"y"}, {"color"}}},
        {"server",
         {{"ip"},
          {"port"},
          {"base_url"},
          {"base_url_1"},
          {"base_url_2"},
          {"filelist_url"},
          {"filelist_public_key"}}},
        {"game", {{"executable"}, {"max_instances"}, {"launch_args"}}},
        {"features",
         {{"auto_update"},
          {"server_status_check"},
          {"show_site_button"},
          {"site_url"},
          {"full_check_days"}}},
    };
    return keys;
}

// Used for suggestions only: parseButtonAction decides whether an action is known. An action
// missing here still works, but is never proposed for a misspelling.
constexpr std::array<std::string_view, 6> actionNames = {
    "launch_game", "launch_game_args", "open_url", "open_site", "show_wiki", "custom"};

// Gives the end of a message, or nothing when no candidate is close enough. The limit is a third
// of the word's length, but at least 2: "titel" is 2 edits from "title" and its limit is max(2, 5
// / 3) = 2, so "title" is proposed. Of equally near candidates the first one wins.
std::string nearest(std::string_view word, const std::vector<std::string_view>& candidates)
{
    const std::string lowered = asciiLower(word);
    std::string_view best;
    std::size_t bestDistance = SIZE_MAX;
    for (const std::string_view candidate : candidates) {
        const std::size_t distance = editDistance(lowered, candidate);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    // A suggestion far from what was written helps nobody.
    if (bestDistance > std::max<std::size_t>(2, word.size() / 3)) {
        return {};
    }
    return "; did you mean \"" + std::string(best) + "\"?";
}

// The top level has the empty place, so its keys get no leading dot: "buttons" there,
// "update_page.buttons" further down.
std::string child(const std::string& where, std::string_view key)
{
    return where.empty() ? std::string(key) : where + "." + std::string(key);
}

class Checker final {
public:
    std::vector<ConfigFinding> findings;

    void add(std::string where, std::string problem)
    {
        findings.push_back({std::move(where), std::move(problem)});
    }

    // Reports the unknown keys of one object and goes down into the known ones that hold objects.
    // A value that is not an object has no keys to compare and is passed over. Names match
    // whatever their ASCII case, so "Title" counts as "title".
    void walkKeys(const Json& value, std::string_view kind, const std::string& where)
    {
        if (!value.is_object()) {
            return;
        }
        const std::vector<Key>& keys = knownKeys().at(kind);
        for (const auto& item : value.items()) {
            const std::string& name = item.key();
            const Json& member = item.value();
            const auto known = std::find_if(keys.begin(), keys.end(), [&](const Key& key) {
                return equalsIgnoringAsciiCase(key.name, name);
            });
            if (known == keys.end()) {
                std::vector<std::string_view> names;
                names.reserve(keys.size());
                for (const Key& key : keys) {
                    names.push_back(key.name);
                }
                add(child(where, name),
                    "unknown key, the launcher ignores it" + nearest(name, names));
                // No table says what an unknown key may hold, so nothing below it is reported.
                continue;
            }
            if (known->holds.empty()) {
                continue;
            }
            // Each element is checked as the same kind of object, with its index from 0 in the
            // place, as in "buttons[0].text".
            if (member.is_array()) {
                for (std::size_t i = 0; i < member.size(); ++i) {
                    walkKeys(member[i], known->holds,
                             child(where, name) + "[" + std::to_string(i) + "]");
                }
            } else {
                walkKeys(member, known->holds, child(where, name));
            }
        }
    }

    // Empty text gives no finding. Text that is not exactly "#" and six hexadecimal digits goes
    // through parseHexColor, so that the message tells what the launcher makes of it: its default,
    // or the colour it read.
    void colour(const std::string& where, const std::string& text)
    {
        if (text.empty()) {
            return;
        }
        const bool exact = text.size() == 7 && text[0] == '#' &&
                           std::all_of(text.begin() + 1, text.end(), [](char c) {
                               // isxdigit is undefined for negative values, which a plain char
                               // gives for bytes above 127 where it is signed.
                               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                           });
        if (exact) {
            return;
        }
        const HexColor colour = parseHexColor(text);
        if (colour.fallback) {
            add(where, "\"" + text + "\" is not #rrggbb: the launcher uses its default colour");
            return;
        }
        // Room for "#", six digits and the final zero.
        std::array<char, 8> read{};
        std::snprintf(read.data(), read.size(), "#%02x%02x%02x", colour.rgba.r, colour.rgba.g,
                      colour.rgba.b);
        add(where, "\"" + text + "\" is not #rrggbb: the launcher reads it as " + read.data());
    }

    // Both ends are allowed: a port of 65535 passes and 65536 is reported.
    void range(const std::string& where, std::int64_t value, std::int64_t highest)
    {
        if (value < 0 || value > highest) {
            add(where,
                std::to_string(value) + " is out of range (0 to " + std::to_string(highest) + ")");
        }
    }

    // `where` is the button's place without a final dot, as "buttons[1]"; the member's name is
    // added to it.
    void button(const std::string& where, const ButtonConfig& b)
    {
        if (!b.Action.empty() && parseButtonAction(b.Action) == ButtonAction::Nothing) {
            add(where + ".action", "unknown action \"" + b.Action + "\": the button does nothing" +
                                       nearest(b.Action, {actionNames.begin(), actionNames.end()}));
        }
        // A finding needs both lookups to fail, so a built-in name is enough without any file.
        if (!b.BackgroundImage.empty() && !findPictureFile(b.BackgroundImage) &&
            !findEmbeddedPicture(b.BackgroundImage)) {
            add(where + ".background_image",
                "\"" + b.BackgroundImage +
                    "\" is neither a file nor a built-in picture: the button has no picture");
        }
        colour(where + ".background_color", b.BackgroundColor);
        colour(where + ".text_color", b.TextColor);
        range(where + ".x", b.X, 10000);
        range(where + ".y", b.Y, 10000);
        range(where + ".width", b.Width, 10000);
        range(where + ".height", b.Height, 10000);
        range(where + ".font_size", b.FontSize, 1000);
    }

    // Checks the parsed structure, which does not know where its values stood. The places are
    // therefore spelt out here and have to match the names in knownKeys.
    void values(const LauncherConfig& c)
    {
        range("launcher.width", c.Launcher.Width, 10000);
        range("launcher.height", c.Launcher.Height, 10000);
        colour("update_page.title_color", c.UpdatePage.TitleColor);
        colour("update_page.status_color", c.UpdatePage.StatusColor);
        colour("update_page.progress_color", c.UpdatePage.ProgressColor);
        range("update_page.title_size", c.UpdatePage.TitleSize, 1000);
        range("update_page.status_size", c.UpdatePage.StatusSize, 1000);
        range("update_page.progress_size", c.UpdatePage.ProgressSize, 1000);
        for (std::size_t i = 0; i < c.UpdatePage.Buttons.size(); ++i) {
            button("update_page.buttons[" + std::to_string(i) + "]", c.UpdatePage.Buttons[i]);
        }
        colour("server_status.color", c.ServerStatus.Color);
        for (std::size_t i = 0; i < c.Buttons.size(); ++i) {
            button("buttons[" + std::to_string(i) + "]", c.Buttons[i]);
        }
        range("server.port", c.Server.Port, 65535);
        // The key is compiled into the launcher: one it cannot read stops every update. The
        // value is never quoted, as it may be long and spread over lines.
        if (!c.Server.FilelistPublicKey.empty() &&
            !checkListPublicKey(c.Server.FilelistPublicKey).ok()) {
            add("server.filelist_public_key",
                "the launcher cannot read this key and refuses every file list (\"filelist açık "
                "anahtarı okunamadı\"): it must be the 32 bytes of an Ed25519 public key as "
                "base64, the text of keygen's NAME.pub");
        }
        range("game.max_instances", c.Game.MaxInstances, 1000);
        furtherBase("server.base_url_1", c.Server.BaseURL1, c.Server);
        furtherBase("server.base_url_2", c.Server.BaseURL2, c.Server);
    }

    // A further base counts only beside a first address of the configuration: without one the
    // launcher takes all of its addresses from launcher.ini.
    void furtherBase(std::string where, const std::string& value, const ServerSection& server)
    {
        if (value.empty()) {
            return;
        }
        if (server.BaseURL.empty() && server.FilelistURL.empty()) {
            add(std::move(where), "ignored without server.base_url or server.filelist_url: the "
                                  "launcher then reads every address from launcher.ini");
        }
    }
};

} // namespace

// Keeps a single row of the usual table: before round i, row[j] is the distance from the first i -
// 1 bytes of `a` to the first j bytes of `b`. For "ab" and "b" the row goes from 0 1 to 1 1 and
// then 2 1, so the distance is 1.
std::size_t editDistance(std::string_view a, std::string_view b)
{
    std::vector<std::size_t> row(b.size() + 1);
    // From an empty `a`, j bytes of `b` take j insertions.
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, since the next column needs it as its diagonal.
            const std::size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::vector<ConfigFinding> checkLauncherConfig(std::string_view json)
{
    Checker checker;
    LauncherConfig config;
    if (auto status = parseLauncherConfig(json, config); !status.ok()) {
        checker.add("", "the launcher cannot read this file and runs on its defaults: " +
                            status.error().text);
        // Without a parsed configuration there are no values to check, so the other checks are
        // left out.
        return checker.findings;
    }
    // With exceptions off, text that fails to parse gives a discarded value, which walkKeys passes
    // over because it is not an object.
    const Json document = Json::parse(json.begin(), json.end(), nullptr, false);
    checker.walkKeys(document, "root", "");
    checker.values(config);
    return checker.findings;
}

} // namespace vorn
