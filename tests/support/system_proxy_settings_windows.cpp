/*
 * Swaps the current user's connection settings in the registry for the lifetime of the object. The
 * constructor keeps the bytes it finds, then writes a record encoded from the wanted settings; the
 * destructor writes the old bytes back, or deletes the value if there was none. The old record is
 * kept as opaque bytes and is not parsed.
 */
#include "core/net/system_proxy.h"
#include "tests/support/system_proxy_settings.h"

#include <cstdint>
#include <stdexcept>

#include <windows.h>

namespace vorn::test {
namespace {

constexpr const wchar_t* connectionsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr const wchar_t* settingsValue = L"DefaultConnectionSettings";
// The narrow twin of settingsValue, because the pairs in saved hold std::string names.
constexpr const char* settingsName = "DefaultConnectionSettings";

// The flags of the settings' record, as Internet Options writes them.
constexpr std::uint32_t direct = 1;
constexpr std::uint32_t fixedProxy = 2;
constexpr std::uint32_t proxyScript = 4;
// The record's first field, which WinHTTP checks.
constexpr std::uint32_t recordVersion = 0x46;

// Lowest byte first, whatever the host's order: 0x46 becomes the bytes 46 00 00 00.
void appendWord(std::string& record, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        record += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// The length prefix counts bytes and no terminator follows, so an empty text is just four zero
// bytes.
void appendText(std::string& record, const std::string& text)
{
    appendWord(record, static_cast<std::uint32_t>(text.size()));
    record += text;
}

// The binary record of the user's connection settings: a version, a change counter, the flags,
// the proxy list, the bypass list and the script's address, then fields of the automatic
// detection that stay zero.
std::string settingsRecord(const ProxySettings& settings)
{
    std::string proxy;
    if (!settings.http.empty() && settings.http == settings.https) {
        proxy = settings.http;
    } else {
        if (!settings.http.empty()) {
            proxy = "http=" + settings.http;
        }
        if (!settings.https.empty()) {
            proxy += (proxy.empty() ? "" : ";") + ("https=" + settings.https);
        }
    }
    // The direct bit stays set beside the others: a fixed proxy with a script gives 1 | 2 | 4 = 7,
    // and no proxy at all gives 1.
    std::uint32_t flags = direct;
    if (!proxy.empty()) {
        flags |= fixedProxy;
    }
    if (!settings.scriptUrl.empty()) {
        flags |= proxyScript;
    }
    std::string record;
    appendWord(record, recordVersion);
    appendWord(record, 1);
    appendWord(record, flags);
    appendText(record, proxy);
    appendText(record, settings.bypass);
    appendText(record, settings.scriptUrl);
    record.append(32, '\0');
    return record;
}

// Null when the key cannot be opened or made.
HKEY openConnections()
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, connectionsKey, 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return nullptr;
    }
    return key;
}

std::optional<std::string> readRecord(HKEY key)
{
    DWORD type = 0;
    DWORD size = 0;
    // With no buffer the call reports only the size, which the second call needs; a missing value
    // ends here as nullopt, which writeRecord later turns into a deletion.
    if (RegQueryValueExW(key, settingsValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::string bytes(size, '\0');
    if (RegQueryValueExW(key, settingsValue, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()),
                         &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The second call stores the count it really copied in size, so the string is cut to that.
    bytes.resize(size);
    return bytes;
}

void writeRecord(HKEY key, const std::optional<std::string>& record)
{
    if (!record) {
        RegDeleteValueW(key, settingsValue);
        return;
    }
    RegSetValueExW(key, settingsValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(record->data()),
                   static_cast<DWORD>(record->size()));
}

} // namespace

SystemProxySettings::SystemProxySettings(const ProxySettings& settings, Learnt learnt)
    : learnt(learnt)
{
    const HKEY key = openConnections();
    if (key == nullptr) {
        // Nothing has been changed yet, and a constructor that throws gets no destructor call, so
        // there is nothing to restore.
        throw std::runtime_error("cannot open the Internet settings' connections key");
    }
    // The old record must be read before the next line overwrites it.
    saved.emplace_back(settingsName, readRecord(key));
    writeRecord(key, settingsRecord(settings));
    RegCloseKey(key);
    if (learnt == Learnt::Forgotten) {
        net::forgetSystemProxySettings();
    }
}

SystemProxySettings::~SystemProxySettings()
{
    if (const HKEY key = openConnections(); key != nullptr) {
        // The constructor adds exactly one entry, so front() is the whole of what was saved.
        writeRecord(key, saved.front().second);
        RegCloseKey(key);
    }
    if (learnt == Learnt::Forgotten) {
        net::forgetSystemProxySettings();
    }
}

} // namespace vorn::test
