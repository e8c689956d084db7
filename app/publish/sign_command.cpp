/*
 * Adds the release fields to a list, signs the resulting bytes and writes both the list and its
 * signature. Everything is prepared in memory: the options are checked, the list is read and
 * extended, then the key is read, used and wiped. The files on disk change only after the new
 * signature has been verified against the exact bytes to be written.
 */
#include "app/publish/command_line.h"
#include "app/publish/commands.h"
#include "core/common/file_io.h"
#include "core/common/text.h"
#include "core/publish/list_release.h"
#include "core/updater/list/list_signature.h"

#include <openssl/crypto.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>

#include <sys/stat.h>

namespace vorn {
namespace {

constexpr CommandHelp help = {
    "sign", "vorn-publish sign LIST --key NAME.key [--release N] [--expires DAYS]",
    R"(Puts a release number in the file list LIST (filelist.json, key "release"), signs it with
the private key NAME.key made by keygen and writes LIST.sig: the Ed25519 signature over the exact
bytes of LIST, as base64 and a line end. Sign the list after its last change and publish both
together; any later change to LIST breaks the signature.

A launcher refuses a signed list whose release number is lower than the newest one it accepted,
so nobody can send players back to an older release with an old list and its signature. With
--expires it also refuses the list once it has expired, so nobody can keep players on an old
release either: sign the list again before then (a new release, or the same one re-signed).

  --key FILE      the private key (required)
  --release N     the release number, a whole number that grows with each release (default: the
                  time of signing, in seconds since 1970 UTC, which grows by itself)
  --expires DAYS  the list expires DAYS days (a whole number from 1 to 3650) after signing; the
                  time of signing ("signed") and of expiry ("expires"), in seconds since 1970
                  UTC, go into the list. Default: no expiry

Exit status: 0 signed, 1 a file cannot be read or written or the key is not an Ed25519 key,
2 wrong use.
)"};

} // namespace

int runSignCommand(const std::vector<std::string>& args)
{
    auto parsed = parseArguments(args, {"--key", "--release", "--expires"}, {});
    if (!parsed) {
        return usageError(help, parsed.error().text);
    }
    if (parsed->help) {
        return printHelp(help);
    }
    if (parsed->positional.size() != 1) {
        return usageError(help, "give one LIST");
    }
    if (!parsed->values.contains("--key")) {
        return usageError(help, "--key is required");
    }
    const std::string& listPath = parsed->positional[0];
    const std::string& keyPath = parsed->values.at("--key");
    // Taken once and used for the release number, the signing time and the expiry, so the three
    // agree to the second.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // The release number starts as the current time and is overwritten when --release is given;
    // the two times stay out unless --expires is given.
    SigningFields fields{now, std::nullopt, std::nullopt};
    // from_chars accepts no leading space or "+", and a number too large for 64 bits gives an
    // error code. Comparing the end rejects leftovers such as "12x".
    const auto wholeNumber = [](const std::string& text, std::int64_t& value) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        return !text.empty() && ec == std::errc() && end == text.data() + text.size();
    };
    if (const auto given = parsed->values.find("--release"); given != parsed->values.end()) {
        // wholeNumber lets "-5" through, so the sign is tested here.
        if (!wholeNumber(given->second, fields.release) || fields.release < 0) {
            return usageError(help, "--release takes a whole number from 0");
        }
    }
    if (const auto given = parsed->values.find("--expires"); given != parsed->values.end()) {
        // The limit also keeps the sum below far from overflow: 3650 days are 315,360,000 seconds.
        constexpr std::int64_t mostDays = 3650;
        std::int64_t days = 0;
        if (!wholeNumber(given->second, days) || days < 1 || days > mostDays) {
            return usageError(help, "--expires takes a whole number of days from 1 to 3650");
        }
        fields.signedAt = now;
        // 86400 is the number of seconds in a day; 30 days add 2,592,000.
        fields.expires = now + days * 86400;
    }

    struct stat keyStatus {};
    // The octal mask 077 selects the bits of group and others: mode 0640 leaves 040 and warns,
    // 0600 leaves 0. It is only a warning, and signing goes on. A stat that fails is passed over,
    // as reading the key below reports its own error.
    if (stat(keyPath.c_str(), &keyStatus) == 0 && (keyStatus.st_mode & 077) != 0) {
        std::cerr << "warning: " << keyPath
                  << " can be read by others than its owner; chmod 600 it\n";
    }
    // The list is read and extended before the key, so a bad list ends the command without the
    // private key ever being in memory.
    auto original = readWholeFile(listPath);
    if (!original) {
        reportError(help, original.error().text);
        return exitFound;
    }
    // The signature has to cover the fields too, so they are added first and *list, not *original,
    // is used from here on.
    auto list = withSigningFields(*original, fields);
    if (!list) {
        reportError(help, listPath + ": " + list.error().text);
        return exitFound;
    }
    auto key = readWholeFile(keyPath);
    if (!key) {
        reportError(help, key.error().text);
        return exitFound;
    }
    // Both uses of the private key come before the wipe and their results are tested after it, so
    // the key's text is cleared on the failing path as well.
    auto signature = signList(*list, *key);
    auto publicKey = publicKeyOf(*key);
    OPENSSL_cleanse(key->data(), key->size());
    if (!signature || !publicKey) {
        reportError(help,
                    keyPath + ": " + (!signature ? signature.error() : publicKey.error()).text);
        return exitFound;
    }
    // Checks the pair with the public key derived from the same private key. A mismatch stops
    // here, with the old list and signature still in place.
    if (auto verified = verifyListSignature(*list, *signature, *publicKey); !verified.ok()) {
        reportError(help, "the new signature does not verify: " + verified.error().text);
        return exitFound;
    }
    // Writes the very bytes that were signed; reformatting them here would break the signature.
    if (auto written = replaceFile(listPath, *list); !written.ok()) {
        reportError(help, written.error().text);
        return exitFound;
    }
    const std::string signaturePath = listPath + ".sig";
    // The line end belongs to the .sig file only; the signature was verified above without it.
    if (auto written = replaceFile(signaturePath, *signature + "\n"); !written.ok()) {
        reportError(help, written.error().text);
        return exitFound;
    }
    std::cout << "wrote " << listPath << " (release " << fields.release;
    if (fields.expires) {
        std::cout << ", expires " << utcTimeText(*fields.expires);
    }
    // Shows the public key so that it can be compared with the one in the launcher's
    // configuration.
    std::cout << ") and " << signaturePath << " (public key " << *publicKey << ")\n";
    return exitOk;
}

} // namespace vorn
