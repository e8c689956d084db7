/*
 * Turns the command line into ServerCheckOptions and an HTTP client, hands both to checkServer and
 * prints what comes back. Findings go to standard output, as lines with a closing table or as
 * JSON, while progress and usage errors go to standard error, so the output can be piped. Once the
 * check has run, the exit status depends only on whether there are findings.
 */
#include "app/publish/command_line.h"
#include "app/publish/commands.h"
#include "core/common/file_io.h"
#include "core/common/text.h"
#include "core/net/http_client.h"
#include "core/publish/server_check.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <system_error>

#include <unistd.h>

namespace vorn {
namespace {

constexpr CommandHelp help = {
    "check", "vorn-publish check BASE_URL [--deep] [--json] [--public-key KEY] [--ca-file PEM]",
    R"(Reads the web server below BASE_URL as the launcher does (the same list reader, path guard
and HTTP client): BASE_URL/filelist.json, BASE_URL/delete.txt and every listed file, asked for
with a GET that stops after the first piece of the body. It reports:
  unreadable-list      filelist.json not served with 200, or not a list the launcher reads
  unreachable          a listed file (or delete.txt) not served with 200
  refused-path         an entry whose path the launcher's path guard refuses ("../x", "C:/x",
                       a name Windows cannot hold: "q?m", "x.")
  duplicate-path       two entries for the same file (letter case aside, as on Windows)
  file-and-folder      an entry whose path is a folder of another entry's ("d" and "d/e.txt"):
                       every update pass fails on the later one
  malformed-digest     a digest that is not 64 lower-case hexadecimal digits
  digest-mismatch      (--deep) the served content does not have the listed digest
  size-mismatch        an entry's listed "size" is not the served file's (its Content-Length,
                       or with --deep the bytes that arrived): the launcher refuses the file
  refused-removal      a line of delete.txt that the launcher ignores
  removes-listed-file  delete.txt removes a listed file: removed and downloaded at every start
  missing-signature    (--public-key) filelist.json.sig not served with 200
  bad-signature        (--public-key) the signature does not verify with KEY
  bad-chunk-index      an entry's chunk index not served with 200, not an index, or the index
                       of another file; with --deep also one whose chunks are not those of
                       the served file: the launcher then downloads the file whole
  mirror-differs       a mirror the list names ("mirrors") does not serve a file below the
                       list's base with 200, serves another size or, with --deep, other
                       content: the launcher takes the file from another server
and ends with the number of findings of each kind.

  --deep             download every file, hashing it as it arrives, and compare digests (and
                     the chunks of its index)
  --json             print the findings as JSON instead
  --public-key KEY   verify filelist.json.sig; KEY is a NAME.pub file or the base64 text itself
  --ca-file PEM      trust only these certificate authorities (a server with its own)

Exit status: 0 nothing found, 1 something found, 2 wrong use.
)"};

// Accepts both forms of --public-key: the name of a file, whose trimmed content is used, or the
// key text itself. The file is tried first, so a key text that happens to name a file would be
// read as that file.
std::string publicKeyText(const std::string& given)
{
    // The overload with an error code does not throw, so base64 text that names no file just
    // counts as "not a file" and reaches the last return.
    std::error_code error;
    if (std::filesystem::is_regular_file(given, error)) {
        if (auto text = readWholeFile(given)) {
            // keygen ends NAME.pub with a line end, which is not part of the base64 text.
            return std::string(trimSpace(*text));
        }
    }
    return given;
}

} // namespace

int runCheckCommand(const std::vector<std::string>& args)
{
    auto parsed = parseArguments(args, {"--public-key", "--ca-file"}, {"--deep", "--json"});
    if (!parsed) {
        return usageError(help, parsed.error().text);
    }
    if (parsed->help) {
        return printHelp(help);
    }
    // Checked after --help, so that help can be asked for without a BASE_URL.
    if (parsed->positional.size() != 1) {
        return usageError(help, "give one BASE_URL");
    }
    const std::string& baseURL = parsed->positional[0];
    const bool json = parsed->flags.contains("--json");

    ServerCheckOptions options;
    options.deep = parsed->flags.contains("--deep");
    if (auto key = parsed->values.find("--public-key"); key != parsed->values.end()) {
        options.publicKey = publicKeyText(key->second);
    }
    // The counter redraws its line in place, which needs a terminal; with standard error in a file
    // or a pipe, options.progress stays unset.
    const bool terminal = isatty(STDERR_FILENO) == 1;
    if (terminal) {
        options.progress = [](std::size_t done, std::size_t total) {
            // The carriage return and the erase sequence clear the line first, so a shorter text
            // leaves nothing of a longer one behind.
            std::fprintf(stderr, "\r\033[Kchecked %zu/%zu files", done, total);
            std::fflush(stderr);
        };
    }
    net::HttpClient client;
    if (auto ca = parsed->values.find("--ca-file"); ca != parsed->values.end()) {
        client.setCaFile(ca->second);
    }
    const auto findings = checkServer(client, baseURL, options);
    // Erases the last counter, so that the report does not start on the same terminal line.
    if (terminal) {
        std::fputs("\r\033[K", stderr);
    }
    if (json) {
        std::cout << findingsJSON(baseURL, findings);
    } else {
        for (const Finding& finding : findings) {
            // Subject and detail can hold text the server sent. A line end in them shows as "?",
            // which keeps each finding on one line.
            std::cout << findingKindName(finding.kind) << ": " << printable(finding.subject) << ": "
                      << printable(finding.detail) << "\n";
        }
        if (!findings.empty()) {
            std::cout << "\n";
        }
        // The table is printed even with no findings; only the blank line before it depends on
        // them.
        std::cout << findingsTable(findings);
    }
    std::cout << std::flush;
    return findings.empty() ? exitOk : exitFound;
}

} // namespace vorn
