#include "core/launcher/config.h"

#include "assets/embedded.h"
#include "core/common/file_io.h"
#include "core/launcher/json_fields.h"

namespace vorn {

namespace {

// The static lives inside the function so that it is built on the first call, which makes it
// usable even from code that runs during static initialisation.
LauncherConfig& configInForce()
{
    static LauncherConfig config;
    return config;
}

} // namespace

const LauncherConfig& launcherConfig()
{
    return configInForce();
}

void setLauncherConfig(LauncherConfig config)
{
    // The record is assigned in place. A reference obtained earlier from launcherConfig() stays
    // valid but shows the new values, while views or pointers into its old strings may no longer
    // hold.
    configInForce() = std::move(config);
}

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be private to this translation unit.
const std::string_view launcherConfigJSON =
    embedded::text(embedded::launcher_config_json, embedded::launcher_config_json_size);

namespace {

using json::field;
using json::Json;

// `path` is the object's position in the document and serves error texts: with
// "launcher.background" a wrong "type" is reported as "launcher.background.type".
Status readBackground(const Json& v, BackgroundConfig& b, const std::string& path)
{
    return json::readObject(v, {field("type", b.Type), field("path", b.Path)}, path);
}

// Serves both the top-level "buttons" list and the one inside "update_page", so a key added here
// becomes valid in both.
Status readButton(const Json& v, ButtonConfig& b, const std::string& path)
{
    return json::readObject(
        v,
        {field("text", b.Text), field("action", b.Action), field("x", b.X), field("y", b.Y),
         field("width", b.Width), field("height", b.Height),
         field("background_image", b.BackgroundImage), field("background_color", b.BackgroundColor),
         field("text_color", b.TextColor), field("font_size", b.FontSize), field("url", b.URL)},
        path);
}

Status readLauncher(const Json& v, LauncherSection& s, const std::string& path)
{
    return json::readObject(v,
                            {field("title", s.Title), field("width", s.Width),
                             field("height", s.Height), field("icon", s.Icon),
                             field("borderless", s.Borderless),
                             field("background", s.Background, readBackground)},
                            path);
}

Status readUpdatePage(const Json& v, UpdatePageSection& s, const std::string& path)
{
    return json::readObject(
        v,
        {field("title", s.Title), field("title_color", s.TitleColor),
         field("title_size", s.TitleSize), field("status_text", s.StatusText),
         field("status_color", s.StatusColor), field("status_size", s.StatusSize),
         field("progress_text", s.ProgressText), field("progress_color", s.ProgressColor),
         field("progress_size", s.ProgressSize), field("background", s.Background, readBackground),
         field("buttons", s.Buttons, readButton)},
        path);
}

Status readServerStatus(const Json& v, ServerStatusSection& s, const std::string& path)
{
    return json::readObject(v, {field("x", s.X), field("y", s.Y), field("color", s.Color)}, path);
}

Status readServer(const Json& v, ServerSection& s, const std::string& path)
{
    return json::readObject(v,
                            {field("ip", s.IP), field("port", s.Port), field("base_url", s.BaseURL),
                             field("base_url_1", s.BaseURL1), field("base_url_2", s.BaseURL2),
                             field("filelist_url", s.FilelistURL),
                             field("filelist_public_key", s.FilelistPublicKey)},
                            path);
}

Status readGame(const Json& v, GameSection& s, const std::string& path)
{
    return json::readObject(v,
                            {field("executable", s.Executable),
                             field("max_instances", s.MaxInstances),
                             field("launch_args", s.LaunchArgs)},
                            path);
}

Status readFeatures(const Json& v, FeaturesSection& s, const std::string& path)
{
    return json::readObject(
        v,
        {field("auto_update", s.AutoUpdate), field("server_status_check", s.ServerStatusCheck),
         field("show_site_button", s.ShowSiteButton), field("site_url", s.SiteURL),
         field("full_check_days", s.FullCheckDays)},
        path);
}

} // namespace

// Members are written into `target` as the document is walked, so an error halfway leaves the
// earlier ones already changed. A caller that needs all or nothing must pass a copy, as
// loadLauncherConfig does.
Status parseLauncherConfig(std::string_view text, LauncherConfig& target)
{
    auto document = json::parseDocument(text);
    if (!document) {
        return document.error();
    }
    LauncherConfig& c = target;
    // The empty path at the end stands for the document itself, so error texts name "server.port"
    // and not ".server.port".
    return json::readObject(*document,
                            {field("launcher", c.Launcher, readLauncher),
                             field("update_page", c.UpdatePage, readUpdatePage),
                             field("server_status", c.ServerStatus, readServerStatus),
                             field("buttons", c.Buttons, readButton),
                             field("server", c.Server, readServer), field("game", c.Game, readGame),
                             field("features", c.Features, readFeatures),
                             field("files_to_delete", c.FilesToDelete)},
                            "");
}

Status loadLauncherConfig(const std::string& filename, std::string_view defaultText)
{
    // Starting from the record in force lets keys absent from the text keep their present values:
    // a text with nothing but server.port changes that one number.
    LauncherConfig config = launcherConfig();
    if (!defaultText.empty()) {
        // A non-empty default text settles the call. If it does not parse, the error is returned
        // and the file is not tried in its place.
        if (auto status = parseLauncherConfig(defaultText, config); !status.ok()) {
            return Error{"embedded config JSON parse hatası: " + status.error().text};
        }
        setLauncherConfig(std::move(config));
        return {};
    }
    auto text = readWholeFile(filename);
    if (!text) {
        return Error{"config dosyası okunamadı ve embedded config bulunamadı: " +
                     text.error().text};
    }
    // `config` is still an unchanged copy of the record in force here, since the default text was
    // empty and nothing has been parsed into it.
    if (auto status = parseLauncherConfig(*text, config); !status.ok()) {
        return Error{"config JSON parse hatası: " + status.error().text};
    }
    setLauncherConfig(std::move(config));
    return {};
}

Status loadLauncherConfig(const std::string& filename)
{
    return loadLauncherConfig(filename, launcherConfigJSON);
}

} // namespace vorn
