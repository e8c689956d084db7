#include "core/common/file_io.h"
#include "core/platform/file_ops.h"
#include "core/platform/held_file_retry.h"

#include <array>
#include <cerrno>
#include <cwctype>
#include <string_view>
#include <vector>

#include <direct.h>
#include <windows.h>

namespace vorn::platform {
namespace {

namespace fs = std::filesystem;

bool isNotFound(DWORD code)
{
    // Names Windows cannot hold and network places it cannot find count as missing too, so
    // fileStatus gives not_found for them and renamePath treats such a target as absent.
    static constexpr std::array<DWORD, 8> codes = {
        ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME, ERROR_INVALID_DRIVE,
        ERROR_BAD_NETPATH,    ERROR_BAD_NET_NAME,   ERROR_BAD_PATHNAME, ERROR_DIRECTORY};
    for (const DWORD known : codes) {
        if (code == known) {
            return true;
        }
    }
    return false;
}

// The error of a call that failed with `code`: a name that leads nowhere as the portable
// no_such_file_or_directory, anything else as the system's code.
std::error_code errorOf(DWORD code)
{
    if (isNotFound(code)) {
        return std::make_error_code(std::errc::no_such_file_or_directory);
    }
    return {static_cast<int>(code), std::system_category()};
}

// The C runtime's permission bits for a file, which mingw-w64's std::filesystem reports: everyone
// reads, writes unless the file is read-only, and runs folders and programs by their extension.
fs::perms permissionsOf(const fs::path& path, DWORD attributes)
{
    bool runs = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Lowered before comparing, so "Setup.EXE" yields ".exe" and counts as a program. The
    // extension keeps its dot, as the names below do.
    std::wstring extension = path.extension().native();
    for (wchar_t& c : extension) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    for (const std::wstring_view program : {L".exe", L".com", L".bat", L".cmd"}) {
        runs = runs || extension == program;
    }
    fs::perms perms = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        perms |= fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    }
    if (runs) {
        perms |= fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    }
    return perms;
}

// The attributes and size of what `path` names; false with `error` set when there is nothing or
// it cannot be examined.
bool examine(const fs::path& path, WIN32_FILE_ATTRIBUTE_DATA& data, std::error_code& error)
{
    // A final separator names the folder itself.
    const fs::path named =
        path.has_relative_path() && !path.has_filename() ? path.parent_path() : path;
    if (GetFileAttributesExW(systemPath(named).c_str(), GetFileExInfoStandard, &data) != 0) {
        error.clear();
        return true;
    }
    error = errorOf(GetLastError());
    return false;
}

fs::file_type typeOf(DWORD attributes)
{
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? fs::file_type::directory
                                                        : fs::file_type::regular;
}

// std::filesystem::create_directory: true when it made the folder, false without an error when a
// folder is already there.
bool createDirectory(const fs::path& path, std::error_code& error)
{
    // The C runtime's call, for its errno and so the same texts as std::filesystem's; it hands
    // the path to CreateDirectoryW as it is, so the long form passes.
    if (_wmkdir(systemPath(path).c_str()) == 0) {
        error.clear();
        return true;
    }
    const int code = errno;
    std::error_code ignored;
    // EEXIST also comes when a file has the name, so only a folder found there turns it into
    // success. The check writes to `ignored` and `code` was saved before it, so the errno of the
    // failed creation is what gets reported.
    if (code != EEXIST || !fs::is_directory(fileStatus(path, ignored))) {
        error.assign(code, std::generic_category());
        return false;
    }
    error.clear();
    return false;
}

} // namespace

fs::file_status fileStatus(const fs::path& path, std::error_code& error)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!examine(path, data, error)) {
        // The two types matter to callers: fs::exists is false for both, but fs::status_known is
        // false only for `none`, which is how they tell a missing path from a failed look.
        return fs::file_status(error == std::errc::no_such_file_or_directory
                                   ? fs::file_type::not_found
                                   : fs::file_type::none);
    }
    return fs::file_status(typeOf(data.dwFileAttributes),
                           permissionsOf(path, data.dwFileAttributes));
}

fs::file_status symlinkStatus(const fs::path& path, std::error_code& error)
{
    return fileStatus(path, error);
}

// As std::filesystem: from the innermost folder that exists, each missing one in turn.
bool createDirectories(const fs::path& path, std::error_code& error)
{
    if (path.empty()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    fs::file_status found = fileStatus(path, error);
    if (fs::is_directory(found)) {
        return false;
    }
    // `error` alone is not enough here, since a missing path sets it as well and is the case to go
    // on with.
    if (error && !fs::status_known(found)) {
        return false;
    }
    if (fs::exists(found)) {
        error = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    // Filled from the innermost folder outwards and created in reverse. For "a/b/c" where only "a"
    // exists it holds "a/b/c", "a/b"; the climb stops at "a", then "a/b" is made before "a/b/c".
    std::vector<fs::path> missing;
    fs::path at = path.has_relative_path() && !path.has_filename() ? path.parent_path() : path;
    while (true) {
        const fs::path name = at.filename();
        // These steps name a folder that another element stands for, so there is nothing to create
        // for them.
        if (name != "." && name != "..") {
            missing.push_back(at);
        }
        fs::path parent = at.parent_path();
        // A relative path runs out with an empty parent, while a root is its own parent; without
        // the second test the climb from a missing drive would never end.
        if (parent.empty() || parent == at) {
            break;
        }
        at = std::move(parent);
        found = fileStatus(at, error);
        if (fs::exists(found)) {
            if (error) {
                return false;
            }
            if (!fs::is_directory(found)) {
                error = std::make_error_code(std::errc::not_a_directory);
                return false;
            }
        }
        // An ancestor that cannot be examined ends the climb too; the creation below then succeeds
        // or reports the error.
        if (found.type() != fs::file_type::not_found) {
            break;
        }
    }
    bool created = false;
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        // Each success clears the "not found" left in `error` by the climb. The result kept is
        // that of the innermost folder: false if it appeared in the meantime.
        created = createDirectory(*folder, error);
        if (error) {
            return false;
        }
    }
    return created;
}

// As mingw-w64's std::filesystem, whose error is that of the last call.
bool removePath(const fs::path& path, std::error_code& error)
{
    const fs::file_status found = symlinkStatus(path, error);
    if (!fs::exists(found)) {
        // Nothing there is a plain false; a path that could not be examined keeps its error.
        if (fs::status_known(found)) {
            error.clear();
        }
        return false;
    }
    const fs::path target = systemPath(path);
    // A folder that RemoveDirectoryW refuses falls through to DeleteFileW, which refuses folders,
    // so a folder that is not empty is reported with the second call's error.
    if ((fs::is_directory(found) && RemoveDirectoryW(target.c_str()) != 0) ||
        DeleteFileW(target.c_str()) != 0) {
        error.clear();
        return true;
    }
    error.assign(static_cast<int>(GetLastError()), std::system_category());
    return false;
}

// As mingw-w64's std::filesystem: a file does not replace a folder nor a folder a file, and the
// system's failure is "permission denied" or else an input/output error; but a file that another
// program holds is "device or resource busy".
void renamePath(const fs::path& from, const fs::path& to, std::error_code& error)
{
    const fs::file_status toStatus = fileStatus(to, error);
    if (toStatus.type() == fs::file_type::not_found) {
        error.clear();
    } else if (error) {
        return;
    }
    if (fs::exists(toStatus)) {
        const fs::file_status fromStatus = fileStatus(from, error);
        if (error) {
            return;
        }
        if (fs::is_directory(toStatus) && !fs::is_directory(fromStatus)) {
            error = std::make_error_code(std::errc::is_a_directory);
            return;
        }
        if (!fs::is_directory(toStatus) && fs::is_directory(fromStatus)) {
            error = std::make_error_code(std::errc::not_a_directory);
            return;
        }
    }
    if (MoveFileExW(systemPath(from).c_str(), systemPath(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != 0) {
        error.clear();
        return;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_ACCESS_DENIED) {
        error = std::make_error_code(std::errc::permission_denied);
    } else if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
        error = std::make_error_code(std::errc::device_or_resource_busy);
    } else {
        error = std::make_error_code(std::errc::io_error);
    }
}

// As mingw-w64's std::filesystem::canonical, whose std::filesystem takes no file for a link:
// the absolute path with "." and ".." resolved, once the path is found to exist. It examines
// each element with _wstat64, which does not reach a long path; GetFinalPathNameByHandleW, which
// would resolve junctions too, stops at 260 characters in Wine.
fs::path canonicalPath(const fs::path& path, std::error_code& error)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!examine(path, data, error)) {
        return {};
    }
    const std::wstring& given = path.native();
    const DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    const DWORD length =
        size == 0 ? 0 : GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) {
        error.assign(static_cast<int>(GetLastError()), std::system_category());
        return {};
    }
    full.resize(length);
    fs::path absolute(std::move(full));
    // A final separator names the folder itself.
    if (absolute.has_relative_path() && !absolute.has_filename()) {
        absolute = absolute.parent_path();
    }
    error.clear();
    return absolute;
}

std::vector<FolderEntry> listFolder(const fs::path& folder, std::error_code& error)
{
    std::vector<FolderEntry> entries;
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        FindFirstFileExW(systemPath(folder / L"*").c_str(), FindExInfoBasic, &found,
                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        error = errorOf(GetLastError());
        return entries;
    }
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") {
            entries.push_back({fs::path(name), typeOf(found.dwFileAttributes)});
        }
    } while (FindNextFileW(search, &found) != 0);
    const DWORD code = GetLastError();
    FindClose(search);
    if (code != ERROR_NO_MORE_FILES) {
        error.assign(static_cast<int>(code), std::system_category());
        return {};
    }
    error.clear();
    return entries;
}

bool isHeldByAnotherProgram(const std::error_code& error)
{
    if (error.category() == std::system_category()) {
        const auto code = static_cast<DWORD>(error.value());
        return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
               code == ERROR_ACCESS_DENIED;
    }
    // The C runtime gives EACCES for all three; renamePath tells the first two apart.
    return error.category() == std::generic_category() &&
           (error.value() == EACCES || error.value() == EBUSY);
}

std::uintmax_t fileSize(const fs::path& path, std::error_code& error)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!examine(path, data, error)) {
        return static_cast<std::uintmax_t>(-1);
    }
    if (typeOf(data.dwFileAttributes) == fs::file_type::directory) {
        error = std::make_error_code(std::errc::is_a_directory);
        return static_cast<std::uintmax_t>(-1);
    }
    // Widened before the shift, as shifting a 32-bit DWORD by 32 is undefined. High 1 and low 5
    // give 4294967301 bytes.
    return (std::uintmax_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

void resizeFile(const fs::path& path, std::uintmax_t size, std::error_code& error)
{
    // LONGLONG is signed, so a larger size would become a negative position.
    if (size > static_cast<std::uintmax_t>(INT64_MAX)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    const HANDLE file =
        CreateFileW(systemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error.assign(static_cast<int>(GetLastError()), std::system_category());
        return;
    }
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile cuts or extends at the current position, so the pointer has to be moved first.
    if (SetFilePointerEx(file, end, nullptr, FILE_BEGIN) == 0 || SetEndOfFile(file) == 0) {
        error.assign(static_cast<int>(GetLastError()), std::system_category());
    } else {
        error.clear();
    }
    // Reached on success and failure alike, after the error has been read.
    CloseHandle(file);
}

bool seekFile(std::FILE* file, std::uint64_t offset)
{
    // fseek takes a long, which has 32 bits on Windows; the 64-bit call reaches past 2 GiB.
    return offset <= static_cast<std::uint64_t>(INT64_MAX) &&
           _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

const std::int64_t fileTimeUnitsPerSecond = 10000000;

std::optional<FileIdentity> identityAt(const fs::path& path)
{
    const HANDLE file =
        CreateFileW(systemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    const bool known =
        GetFileInformationByHandle(file, &info) != 0 &&
        GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof(times)) != 0;
    CloseHandle(file);
    if (!known) {
        return std::nullopt;
    }
    constexpr DWORD notRegular =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
                        (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
                        times.LastWriteTime.QuadPart,
                        times.ChangeTime.QuadPart,
                        (info.dwFileAttributes & notRegular) == 0 ? FileIdentity::Kind::Regular
                                                                  : FileIdentity::Kind::Other};
}

} // namespace vorn::platform
