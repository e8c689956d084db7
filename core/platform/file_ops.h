#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

// std::filesystem's operations on the files of the game folder, for paths of any length. Each
// behaves as the std::filesystem operation it is named after (its error_code form), and elsewhere
// than on Windows it is that operation.
//
// On Windows they call the system with the path in its systemPath form (core/common/file_io.h),
// since Windows refuses a path of 260 characters or more without it. mingw-w64's std::filesystem
// cannot be given that form: it examines files with the C runtime's _wstat64, and msvcrt.dll
// refuses every path that holds a "?", taking it for a wildcard. These give the same file types
// and permissions as mingw-w64's std::filesystem does for a short path, and the same errors for a
// missing path and from creating folders, removing and renaming, so the same texts. Safe on any
// thread, as systemPath is.
namespace vorn::platform {

// std::filesystem::status: not found is file_type::not_found with
// std::errc::no_such_file_or_directory, another failure file_type::none with the system's error.
std::filesystem::file_status fileStatus(const std::filesystem::path& path, std::error_code& error);

// std::filesystem::symlink_status. On Windows the same as fileStatus, as in mingw-w64's
// std::filesystem: a link is reported as what it is marked as, a file or a folder.
std::filesystem::file_status symlinkStatus(const std::filesystem::path& path,
                                           std::error_code& error);

// std::filesystem::create_directories: true when it made a folder. A file in the way is
// std::errc::not_a_directory.
bool createDirectories(const std::filesystem::path& path, std::error_code& error);

// std::filesystem::remove: a file, a link itself or an empty folder. False without an error
// when nothing is there.
bool removePath(const std::filesystem::path& path, std::error_code& error);

// std::filesystem::rename: a file replaces a file at `to`. On Windows a file that another program
// holds (a sharing or lock violation) is std::errc::device_or_resource_busy, where mingw-w64's
// std::filesystem says std::errc::io_error, so that it can be told from other failures
// (core/platform/held_file_retry.h).
void renamePath(const std::filesystem::path& from, const std::filesystem::path& to,
                std::error_code& error);

// std::filesystem::file_size, in bytes; a folder is std::errc::is_a_directory.
std::uintmax_t fileSize(const std::filesystem::path& path, std::error_code& error);

// std::filesystem::resize_file: cuts the file to `size` bytes or extends it with zeros.
void resizeFile(const std::filesystem::path& path, std::uintmax_t size, std::error_code& error);

// std::filesystem::canonical: the absolute path of what `path` names, with "." and ".." resolved
// and, elsewhere than on Windows, every link on the way; not in its long form. On Windows, as in
// mingw-w64's std::filesystem, a link is taken for what it is marked as and not resolved.
std::filesystem::path canonicalPath(const std::filesystem::path& path, std::error_code& error);

// One entry of a folder: its name and its type as symlinkStatus gives it.
struct FolderEntry {
    std::filesystem::path name;
    std::filesystem::file_type type = std::filesystem::file_type::unknown;
};

// The entries of `folder` but "." and "..", in the system's order (std::filesystem's
// directory_iterator, which on Windows cannot list a folder of 260 characters or more). A
// missing folder is std::errc::no_such_file_or_directory.
std::vector<FolderEntry> listFolder(const std::filesystem::path& folder, std::error_code& error);

// Moves a C stream to `offset` bytes from the start, past 2 GiB too; false when it cannot.
bool seekFile(std::FILE* file, std::uint64_t offset);

// Which file a name leads to: the volume and the file's number on it (device and inode; volume
// serial number and file index on Windows), with its size, the time of its last write and the
// time of its last change (of content or of what the system keeps about it: a rename, new
// permissions, times set back), since a file made where another was removed often gets the
// removed one's number. Times are in fileTimeUnitsPerSecond.
struct FileIdentity {
    enum class Kind : unsigned char { Regular, Other }; // Other: a folder, a link, a device
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    Kind kind = Kind::Other;
    bool operator==(const FileIdentity&) const = default;
};

// The unit of FileIdentity's times: nanoseconds; on Windows, 100 nanoseconds.
extern const std::int64_t fileTimeUnitsPerSecond;

// The identity of what is at `path`, a link itself rather than what it leads to; none when
// nothing is there or it cannot be looked at.
std::optional<FileIdentity> identityAt(const std::filesystem::path& path);

} // namespace vorn::platform
