/*
 * Finds the addresses the launcher contacts, taking them from the launcher configuration or, when
 * that names none, from the INI settings file. Single-address getters pick the first source that
 * answers; the list getters call them first and then append the further bases, so a failed first
 * lookup ends the list. Nothing is cached, so each call reads its sources again.
 */
#include "core/launcher/server_addresses.h"

#include "core/launcher/config.h"
#include "core/launcher/ini.h"

#include <utility>

namespace vorn {

namespace {

constexpr std::string_view fileListName = "/filelist.json";

Error unreadableSettings(const Error& cause)
{
    return Error{std::string(serverSettingsFile) + " okunamadı: " + cause.text};
}

// When nothing but slashes is left, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
// whole string is erased. "host/files//" becomes "host/files"; "//" becomes "".
std::string withoutFinalSlashes(std::string base)
{
    base.erase(base.find_last_not_of('/') + 1);
    return base;
}

// The second and third bases, from where the first one came.
std::vector<std::string> furtherBases()
{
    std::vector<std::string> bases;
    const ServerSection server = launcherConfig().Server;
    // Either address makes the configuration the only source, even if its own further bases are
    // empty; bases from the two sources are never mixed.
    if (!server.BaseURL.empty() || !server.FilelistURL.empty()) {
        bases = {server.BaseURL1, server.BaseURL2};
    } else if (const auto file = IniFile::load(std::string(serverSettingsFile))) {
        bases = {file->value("Server", "BaseURL_1"), file->value("Server", "BaseURL_2")};
    }
    std::vector<std::string> named;
    for (std::string& base : bases) {
        // Blank entries are dropped, so a missing second base moves the third one up. Duplicates
        // stay.
        if (std::string trimmed = withoutFinalSlashes(std::move(base)); !trimmed.empty()) {
            named.push_back(std::move(trimmed));
        }
    }
    return named;
}

} // namespace

Result<LoginServer> readServerConfig(const std::string& filePath)
{
    const auto file = IniFile::load(filePath);
    if (!file) {
        return unreadableSettings(file.error());
    }
    std::string host = file->value("LOGIN_SERVER", "IP_0");
    const auto port = parseIntAutoBase(file->value("LOGIN_SERVER", "Port_0"));
    if (!port || host.empty()) {
        return Error{"IP_0 veya Port_0 bulunamadı"};
    }
    return LoginServer{std::move(host), *port};
}

std::string getServerBaseURL()
{
    const ServerSection server = launcherConfig().Server;
    if (!server.BaseURL.empty()) {
        return server.BaseURL;
    }
    if (!server.FilelistURL.empty()) {
        return server.FilelistURL;
    }
    const auto file = IniFile::load(std::string(serverSettingsFile));
    // An unreadable file gives the same empty result as a missing key; getServerFileListURL()
    // reports the two as separate errors.
    if (!file) {
        return {};
    }
    std::string base = file->value("Server", "BaseURL");
    base.erase(base.find_last_not_of('/') + 1);
    return base;
}

Result<std::string> getServerFileListURL()
{
    const ServerSection server = launcherConfig().Server;
    if (!server.FilelistURL.empty()) {
        return server.FilelistURL;
    }
    if (!server.BaseURL.empty()) {
        return server.BaseURL + std::string(fileListName);
    }
    const auto file = IniFile::load(std::string(serverSettingsFile));
    if (!file) {
        return unreadableSettings(file.error());
    }
    const std::string base = file->value("Server", "BaseURL");
    // Checked before joining, since an empty base would yield a bare "/filelist.json" that looks
    // like a result.
    if (base.empty()) {
        return Error{std::string(serverSettingsFile) + " içinde [Server] BaseURL bulunamadı"};
    }
    return base + std::string(fileListName);
}

std::vector<std::string> getServerBaseURLs()
{
    std::string first = getServerBaseURL();
    // Further bases are not consulted without a first one, even if BaseURL_1 is set.
    if (first.empty()) {
        return {};
    }
    std::vector<std::string> bases{std::move(first)};
    for (std::string& base : furtherBases()) {
        bases.push_back(std::move(base));
    }
    return bases;
}

Result<std::vector<std::string>> getServerFileListURLs()
{
    auto first = getServerFileListURL();
    if (!first) {
        return first.error();
    }
    std::vector<std::string> urls{std::move(*first)};
    for (const std::string& base : furtherBases()) {
        urls.push_back(base + std::string(fileListName));
    }
    return urls;
}

} // namespace vorn
