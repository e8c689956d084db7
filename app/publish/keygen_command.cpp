/*
 * Makes a signing key pair and stores it as two new files, with the private one written first. The
 * command leaves either both files or, when the second cannot be created, neither. The private
 * key's text in memory is wiped as soon as it has been written or has failed to be.
 */
#include "app/publish/command_line.h"
#include "app/publish/commands.h"
#include "core/updater/list/list_signature.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

namespace vorn {
namespace {

constexpr CommandHelp help = {"keygen", "vorn-publish keygen NAME",
                              R"(Makes an Ed25519 key pair for signing file lists:
  NAME.key  the private key (PEM), created readable by its owner only (mode 0600). Keep it off
            the web server and out of version control; whoever has it can sign lists.
  NAME.pub  the public key: its 32 bytes as base64 and a line end. This is the text the
            launcher's configuration holds to verify filelist.json.sig.
Existing files are never overwritten.

Exit status: 0 made, 1 a file exists or cannot be written, 2 wrong use.
)"};

// Creates a new file with the given mode from the start, so that no moment exists in which it is
// more widely readable; fails when the path exists, a link included.
Status createNewFile(const std::string& path, std::string_view content, mode_t mode)
{
    // O_EXCL makes the existence test and the creation one step, so a file that appears in between
    // is not overwritten. The umask can still take bits away from mode: 0644 under umask 077
    // becomes 0600.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return Error{"cannot create " + path + ": " + std::strerror(errno)};
    }
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Keeps the reason before close and unlink can change errno. The partly written file
            // is removed, as a later run would refuse to replace it.
            const std::string text = "cannot write " + path + ": " + std::strerror(errno);
            close(fd);
            unlink(path.c_str());
            return Error{text};
        }
        written += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        unlink(path.c_str());
        return Error{"cannot write " + path + ": " + std::strerror(errno)};
    }
    return {};
}

} // namespace

int runKeygenCommand(const std::vector<std::string>& args)
{
    auto parsed = parseArguments(args, {}, {});
    if (!parsed) {
        return usageError(help, parsed.error().text);
    }
    if (parsed->help) {
        return printHelp(help);
    }
    if (parsed->positional.size() != 1) {
        return usageError(help, "give one NAME");
    }
    // Only the endings are added, so NAME may include a folder: "keys/game" gives keys/game.key
    // and keys/game.pub.
    const std::string privatePath = parsed->positional[0] + ".key";
    const std::string publicPath = parsed->positional[0] + ".pub";
    // An early look that spares making a private key only to delete it again. The private path
    // needs none, since createNewFile refuses an existing file by itself.
    if (access(publicPath.c_str(), F_OK) == 0) {
        reportError(help, publicPath + " exists; not overwritten");
        return exitFound;
    }
    auto keys = generateSigningKeys();
    if (!keys) {
        reportError(help, keys.error().text);
        return exitFound;
    }
    // OPENSSL_cleanse is used because a plain memset on memory that is not read again may be
    // optimized away.
    auto wipe = [&keys] {
        OPENSSL_cleanse(keys->privateKeyPem.data(), keys->privateKeyPem.size());
    };
    if (auto made = createNewFile(privatePath, keys->privateKeyPem, 0600); !made.ok()) {
        wipe();
        reportError(help, made.error().text);
        return exitFound;
    }
    wipe();
    if (auto made = createNewFile(publicPath, keys->publicKeyBase64 + "\n", 0644); !made.ok()) {
        // Reached only after this run created the private file, so no older key is deleted here.
        // Without its public half the new key would also block the next run with the same NAME.
        unlink(privatePath.c_str());
        reportError(help, made.error().text);
        return exitFound;
    }
    std::cout << "wrote " << privatePath << " (private, mode 0600) and " << publicPath
              << "\npublic key: " << keys->publicKeyBase64 << "\n";
    return exitOk;
}

} // namespace vorn
