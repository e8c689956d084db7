/*
 * Builds a release folder's file list in stages: walk the folder, drop or refuse entries, hash the
 * rest, add mirrors, then write chunk indexes and last the list. Each stage returns on failure, so
 * an existing list is replaced only when all before it has worked. The JSON alone goes to standard
 * output; progress, skipped entries and summaries go to standard error, which keeps a redirected
 * list intact.
 */
#include "app/publish/command_line.h"
#include "app/publish/commands.h"
#include "app/publish/progress_bar.h"
#include "core/common/file_io.h"
#include "core/publish/file_list_writer.h"
#include "core/updater/delta/chunk_index.h"
#include "core/updater/list/file_list.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <numeric>
#include <system_error>

namespace vorn {
namespace {

namespace fs = std::filesystem;

// printHelp shows all of this, usageError only the name and the usage line. The text also states
// the rules for names and the exit statuses, so a change to either belongs here too.
constexpr CommandHelp help = {
    "list", "vorn-publish list DIR --base-url URL [--mirror URL]... [-o FILE] [--no-chunk-index]",
    R"(Walks the release folder DIR and writes its file list, in the form the launcher reads
(filelist.json): for each file its name, its path below DIR with "/", its address (URL, a "/"
and the path with each element percent-encoded) and the SHA-256 digest of its content. Entries
are sorted by path; the same folder gives the same bytes. Files are hashed on every core.

Every file of 1 MiB or more also gets a chunk index, written to DIR/vorn-chunks/<its
SHA-256>.vci and named by its entry ("chunk_index"): with it, a launcher that holds an older
version of the file fetches only the parts that changed. Indexes already there are kept, so
players of an older list find theirs; the folder may be emptied at any time, at the cost of
whole downloads until the next list.

  --base-url URL     the address the files are served from (required)
  --mirror URL       another server with the same tree below URL (http or https); may be given
                     more than once. The list names them ("mirrors", covered by its signature),
                     and a launcher that cannot get a file from one server gets it from another
  -o FILE            write the list to FILE (replaced in one step) instead of standard output
  --no-chunk-index   no chunk indexes: every changed file is downloaded whole

filelist.json, filelist.json.sig, delete.txt and vorn-chunks/ at the top of DIR, and the
output file, are not listed. Links are followed while they stay inside DIR; links leading out of it are reported
on standard error and skipped. These are errors, and nothing is written:
  - a path the launcher would refuse or read as another path (for one, a name with "\" or a
    top folder named like a drive, "C:");
  - a name Windows cannot hold: one with " * < > ? | or a control character, or ending in a
    dot or a space ("x." and "x" are one file on Windows);
  - a file named like the launcher's staging files, .vorn-<12 hex digits>.part, .resume,
    .patch or .old, which every update pass deletes and downloads again;
  - a file or folder that cannot be read.

Exit status: 0 written, 1 a file the launcher cannot keep or a read failure, 2 wrong use.
)"};

// The output file's path below the folder, when it lies inside it.
std::string pathInside(const fs::path& root, const std::string& output)
{
    // Links are resolved on both sides first, because the comparison below works on the text of
    // the paths alone. The output file may not exist yet, which weakly_canonical allows and
    // canonical does not.
    std::error_code error;
    const fs::path canonicalRoot = fs::canonical(root, error);
    const fs::path target = fs::weakly_canonical(output, error);
    if (error) {
        return {};
    }
    const fs::path relative = target.lexically_relative(canonicalRoot);
    // Below /srv/rel, the output /srv/rel/out/list.json gives "out/list.json", while
    // /srv/list.json gives "../list.json" and counts as outside. Comparing the first element, not
    // the first characters, keeps a folder named "..data" inside.
    if (relative.empty() || *relative.begin() == "..") {
        return {};
    }
    // The generic form uses "/" on every system, like the paths in the release folder it is
    // compared with.
    return relative.generic_string();
}

// Writes the indexes that are not in DIR/vorn-chunks/ yet (each replaced in one step), before the
// list that names them is written.
bool writeChunkIndexes(const fs::path& root, const ChunkIndexes& indexes)
{
    // With --no-chunk-index the map is never filled, so no folder is created and no summary is
    // printed.
    if (indexes.empty()) {
        return true;
    }
    const fs::path folder = root / std::string(chunkIndexFolder);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        reportError(help, folder.string() + ": " + error.message());
        return false;
    }
    std::size_t written = 0;
    for (const auto& [digest, bytes] : indexes) {
        const std::string path = (root / chunkIndexPath(digest)).string();
        // Compares content, not mere presence, so a damaged or differing index under the right
        // name is replaced. One that cannot be read counts as missing.
        if (auto present = readWholeFile(path); present && *present == bytes) {
            continue;
        }
        if (auto status = replaceFile(path, bytes); !status.ok()) {
            reportError(help, status.error().text);
            return false;
        }
        // Counts files actually written: with 40 indexes of which 37 were already in place, the
        // summary says 40 and "3 new".
        ++written;
    }
    std::cerr << "chunk indexes: " << indexes.size() << " in " << folder.string() << " (" << written
              << " new)\n";
    return true;
}

} // namespace

int runListCommand(const std::vector<std::string>& args)
{
    auto parsed = parseArguments(args, {"--base-url", "-o"}, {"--no-chunk-index"}, {"--mirror"});
    if (!parsed) {
        return usageError(help, parsed.error().text);
    }
    if (parsed->help) {
        return printHelp(help);
    }
    if (parsed->positional.size() != 1) {
        return usageError(help, "give one folder");
    }
    if (!parsed->values.contains("--base-url")) {
        return usageError(help, "--base-url is required");
    }
    const std::string& root = parsed->positional[0];
    const std::string& baseURL = parsed->values.at("--base-url");
    const auto output = parsed->values.find("-o");
    // Indexing the map adds an empty vector when --mirror was not given, so the loops below need
    // no special case. The iterator in output points into another map and is not affected.
    const std::vector<std::string> mirrors = parsed->repeated["--mirror"];
    for (const std::string& mirror : mirrors) {
        // Tested before the folder is walked, so a mistyped address ends the command before any
        // hashing.
        if (!isWebAddress(mirror)) {
            return usageError(help, "--mirror takes an http or https address: " + mirror);
        }
    }

    auto folder = walkReleaseFolder(root);
    if (!folder) {
        reportError(help, folder.error().text);
        return exitFound;
    }
    // An output file left in the folder by an earlier run would otherwise be listed with the
    // digest of its old content, which replaceFile is about to change. For an output outside the
    // folder, pathInside gives an empty string and no entry is expected to match.
    if (output != parsed->values.end()) {
        const std::string self = pathInside(root, output->second);
        auto& files = folder->files;
        const auto found = std::find_if(files.begin(), files.end(),
                                        [&](const ReleaseFile& f) { return f.path == self; });
        if (found != files.end()) {
            files.erase(found);
            // Added before the loop below, so that it is reported with the other skipped entries.
            folder->skipped.push_back(self + ": the list being written, not listed");
        }
    }
    for (const std::string& skipped : folder->skipped) {
        std::cerr << "skipped: " << printable(skipped) << "\n";
    }
    // Every refused name is reported before giving up, so that all can be corrected in one go.
    // This comes before hashing, the long part of the work.
    if (!folder->refused.empty()) {
        for (const std::string& refused : folder->refused) {
            reportError(help, refused);
        }
        reportError(help, std::to_string(folder->refused.size()) +
                              " file(s) the launcher cannot keep in step; nothing written");
        return exitFound;
    }

    // accumulate sums in the type of its start value; a plain 0 would make that int, too small for
    // a release of several GiB.
    const std::uint64_t totalBytes =
        std::accumulate(folder->files.begin(), folder->files.end(), std::uint64_t{0},
                        [](std::uint64_t sum, const ReleaseFile& f) { return sum + f.size; });
    ProgressBar bar(folder->files.size(), totalBytes);
    ChunkIndexes indexes;
    const bool withIndexes = !parsed->flags.contains("--no-chunk-index");
    // The callback may use the bar from several threads, as update() allows. A null index pointer
    // is how --no-chunk-index reaches the hashing.
    auto list = listReleaseFolder(
        *folder, baseURL,
        [&bar](std::size_t files, std::uint64_t bytes) { bar.update(files, bytes); },
        withIndexes ? &indexes : nullptr);
    // Runs before the result is looked at, so that an error message does not land on the bar's
    // line.
    bar.finish();
    if (!list) {
        reportError(help, list.error().text);
        return exitFound;
    }
    // The base address is set here together with the mirrors, since a mirror stands for the same
    // tree as the base. Without --mirror, Servers stays as listReleaseFolder left it.
    if (!mirrors.empty()) {
        list->Servers.BaseURL = list->Texts->keep(baseURL);
        for (const std::string& mirror : mirrors) {
            list->Servers.Mirrors.push_back(list->Texts->keep(mirror));
        }
    }
    // On failure the old list stays in place. Indexes already written remain, and the next run
    // finds them and skips them.
    if (!writeChunkIndexes(root, indexes)) {
        return exitFound;
    }
    const std::string json = fileListJSON(*list);
    if (output == parsed->values.end()) {
        // Output is buffered, so a full disk or a closed pipe may show only at the flush; the
        // stream is tested after it.
        std::cout << json << std::flush;
        return std::cout ? exitOk : exitFound;
    }
    if (auto written = replaceFile(output->second, json); !written.ok()) {
        reportError(help, written.error().text);
        return exitFound;
    }
    std::cerr << "wrote " << output->second << " (" << list->Files.size() << " files)\n";
    return exitOk;
}

} // namespace vorn
