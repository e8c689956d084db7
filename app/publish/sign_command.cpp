#include "app/publish/command_line.h"
#include "app/publish/commands.h"
#include "core/common/file_io.h"
#include "core/updater/list_signature.h"

#include <openssl/crypto.h>

#include <iostream>

#include <sys/stat.h>

namespace vorn {
namespace {

constexpr CommandHelp help = {
    "sign", "vorn-publish sign LIST --key NAME.key",
    R"(Signs the file list LIST (filelist.json) with the private key NAME.key made by keygen and
writes LIST.sig: the Ed25519 signature over the exact bytes of LIST, as base64 and a line end.
Sign the list after its last change and publish both together; any later change to LIST breaks
the signature.

  --key FILE   the private key (required)

Exit status: 0 signed, 1 a file cannot be read or written or the key is not an Ed25519 key,
2 wrong use.
)"};

} // namespace

int runSignCommand(const std::vector<std::string>& args)
{
    auto parsed = parseArguments(args, {"--key"}, {});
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

    struct stat keyStatus {};
    if (stat(keyPath.c_str(), &keyStatus) == 0 && (keyStatus.st_mode & 077) != 0) {
        std::cerr << "warning: " << keyPath
                  << " can be read by others than its owner; chmod 600 it\n";
    }
    auto list = readWholeFile(listPath);
    if (!list) {
        reportError(help, list.error().text);
        return exitFound;
    }
    auto key = readWholeFile(keyPath);
    if (!key) {
        reportError(help, key.error().text);
        return exitFound;
    }
    auto signature = signList(*list, *key);
    auto publicKey = publicKeyOf(*key);
    OPENSSL_cleanse(key->data(), key->size());
    if (!signature || !publicKey) {
        reportError(help,
                    keyPath + ": " + (!signature ? signature.error() : publicKey.error()).text);
        return exitFound;
    }
    if (auto verified = verifyListSignature(*list, *signature, *publicKey); !verified.ok()) {
        reportError(help, "the new signature does not verify: " + verified.error().text);
        return exitFound;
    }
    const std::string signaturePath = listPath + ".sig";
    if (auto written = replaceFile(signaturePath, *signature + "\n"); !written.ok()) {
        reportError(help, written.error().text);
        return exitFound;
    }
    std::cout << "wrote " << signaturePath << " (public key " << *publicKey << ")\n";
    return exitOk;
}

} // namespace vorn
