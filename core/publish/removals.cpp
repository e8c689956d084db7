/*
 * Works out which paths of an old release a new one no longer has and writes them as "delete.txt".
 * The paths of both releases come from releasePaths, pathsToRemove compares them, and
 * removalListText joins the result without filtering, so a path has to pass fitsRemovalLine before
 * it goes in.
 */
#include "core/publish/removals.h"

#include "core/common/file_io.h"
#include "core/common/text.h"
#include "core/platform/paths.h"
#include "core/publish/file_list_writer.h"
#include "core/updater/pass/update_pass.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace vorn {

Result<std::vector<std::string>> releasePaths(const std::string& folderOrList)
{
    std::error_code error;
    std::vector<std::string> paths;
    // With the error code, a path that cannot be examined gives false instead of throwing, and the
    // failure is then reported by readWholeFile.
    if (std::filesystem::is_directory(folderOrList, error)) {
        auto folder = walkReleaseFolder(folderOrList);
        if (!folder) {
            return folder.error();
        }
        for (const ReleaseFile& file : folder->files) {
            paths.push_back(file.path);
        }
        return paths;
    }
    auto text = readWholeFile(folderOrList);
    if (!text) {
        return text.error();
    }
    auto list = parseFileList(*text);
    if (!list) {
        return Error{folderOrList + ": not a file list: " + list.error().text};
    }
    for (const FileEntry& entry : list->Files) {
        if (auto cleaned = cleanPathInsideWorkingDir(entry.Path)) {
            paths.push_back(std::move(*cleaned));
        }
    }
    return paths;
}

std::vector<std::string> pathsToRemove(const std::vector<std::string>& oldPaths,
                                       const std::vector<std::string>& newPaths)
{
    std::set<std::string> kept;
    for (const std::string& path : newPaths) {
        kept.insert(lowerCaseText(path));
    }
    // Lower case serves only the comparison; the old spelling is returned, so "A.txt" and "a.txt"
    // can both appear.
    std::set<std::string> removed;
    for (const std::string& path : oldPaths) {
        if (!kept.contains(lowerCaseText(path))) {
            removed.insert(path);
        }
    }
    return {removed.begin(), removed.end()};
}

bool fitsRemovalLine(std::string_view path)
{
    // The empty test has to come first, since front() needs a character.
    return !path.empty() && trimSpace(path) == path && path.front() != '#' &&
           path.find_first_of("\r\n") == std::string_view::npos;
}

std::string removalListText(const std::vector<std::string>& paths)
{
    std::string text;
    for (const std::string& path : paths) {
        text += path;
        text += '\n';
    }
    return text;
}

} // namespace vorn
