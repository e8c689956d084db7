#pragma once

#include "core/common/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// One configured button, of the main window or of the update window.
struct ButtonConfig {
    std::string Text;
    std::string Action;
    std::int64_t X = 0;
    std::int64_t Y = 0;
    std::int64_t Width = 0;
    std::int64_t Height = 0;
    std::string BackgroundImage;
    std::string BackgroundColor;
    std::string TextColor;
    std::int64_t FontSize = 0;
    std::string URL;
};

struct BackgroundConfig {
    std::string Type;
    std::string Path;
};

struct LauncherSection {
    std::string Title;
    std::int64_t Width = 0;
    std::int64_t Height = 0;
    std::string Icon;
    bool Borderless = false;
    BackgroundConfig Background;
};

struct UpdatePageSection {
    std::string Title;
    std::string TitleColor;
    std::int64_t TitleSize = 0;
    std::string StatusText;
    std::string StatusColor;
    std::int64_t StatusSize = 0;
    std::string ProgressText;
    std::string ProgressColor;
    std::int64_t ProgressSize = 0;
    BackgroundConfig Background;
    std::vector<ButtonConfig> Buttons;
};

struct ServerStatusSection {
    std::int64_t X = 0;
    std::int64_t Y = 0;
    std::string Color;
};

struct ServerSection {
    std::string IP;
    std::int64_t Port = 0;
    std::string BaseURL;
    // A second and a third server with the same files ("base_url_1", "base_url_2"), asked in turn
    // when the one before does not answer 200.
    std::string BaseURL1;
    std::string BaseURL2;
    std::string FilelistURL;
    // Base64 of the Ed25519 key that signs the file list; empty: lists are not signed.
    std::string FilelistPublicKey;
};

struct GameSection {
    std::string Executable;
    std::int64_t MaxInstances = 0;
    std::string LaunchArgs;
};

struct FeaturesSection {
    bool AutoUpdate = false;
    bool ServerStatusCheck = false;
    bool ShowSiteButton = false;
    std::string SiteURL;
    // Every listed file is read at a pass at least this many days after the last pass that read
    // them all; between those, the digest cache vouches for files that did not change. 0 (or less):
    // every file is read at every pass.
    std::int64_t FullCheckDays = 7;
};

// Everything that skins and drives the launcher. Empty fields stay empty here; each reader puts
// its own default in their place.
struct LauncherConfig {
    LauncherSection Launcher;
    UpdatePageSection UpdatePage;
    ServerStatusSection ServerStatus;
    std::vector<ButtonConfig> Buttons;
    ServerSection Server;
    GameSection Game;
    FeaturesSection Features;
    std::vector<std::string> FilesToDelete;
};

// The configuration in force. Set by start-up before any window or background task exists, then
// only read; readers keep a copy of what they need.
const LauncherConfig& launcherConfig();
void setLauncherConfig(LauncherConfig config);

// The default configuration text compiled into the program.
extern const std::string_view launcherConfigJSON;

// Fills `target` from a JSON document: keys matched without regard to letter case (an exact
// match preferred), unknown keys ignored, null and missing keys leave a field as it is, a value of
// the wrong JSON type fails the document.
Status parseLauncherConfig(std::string_view json, LauncherConfig& target);

// Fills the configuration in force from `defaultText` when it is not empty; only otherwise is the
// file `filename` read. The record in force changes only when the text is read whole.
Status loadLauncherConfig(const std::string& filename, std::string_view defaultText);
// The same with the compiled-in default text.
Status loadLauncherConfig(const std::string& filename);

} // namespace vorn
