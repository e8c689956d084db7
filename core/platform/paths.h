#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// What the guard does with a path whose last element is itself a symbolic link (or junction).
enum class FinalLink {
    Follow, // the path is read or written through: where the link leads must be inside too
    Keep,   // the link itself is acted on (removed), never what it leads to
};

// What keeps Windows from holding one path element as a file or folder name as it is written.
enum class NameFault {
    None,
    Colon,              // a drive ("C:") or a data stream of a file ("x:s")
    OnlyDotsAndSpaces,  // "...", ". ": Windows drops them all, leaving its folder or nothing
    Device,             // CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 (see below)
    ReservedCharacter,  // one of " * < > ? |
    ControlCharacter,   // a byte from 1 to 31
    TrailingDotOrSpace, // Windows drops it: "x." and "x " are the file "x"
};

// The first fault of `element` in the order above, None when Windows can hold it. Devices are
// taken in any letter case and with any extension and trailing dots or spaces ("nul.txt",
// "Com1 .log", "AUX."). A NUL byte is no fault here: the guard refuses it in any path.
NameFault windowsNameFault(std::string_view element);

// Cleans a relative path that came from outside, under Windows rules on every system: "\" and "/"
// both separate, "." and ".." steps are resolved. Returns the path with "/" separators, or nothing
// when the cleaned path is absolute or rooted, carries a drive or volume name ("C:",
// "\\server\share"), has an element with a NameFault (a ":" anywhere, a device name, only dots
// and spaces, a character Windows does not allow in names, a final dot or space), climbs out of
// the working directory, names the working directory itself, or holds a NUL byte.
// It also looks at the files: nothing is returned when the part of the path that exists leads
// out of the working directory through a symbolic link or junction, or cannot be resolved (a
// dangling link, a loop). Links that stay inside are allowed. `finalLink` tells whether a link
// in the last element is judged by where it leads or left alone.
std::optional<std::string> cleanPathInsideWorkingDir(std::string_view path,
                                                     FinalLink finalLink = FinalLink::Follow);

// cleanPathInsideWorkingDir for many paths at one moment, such as the entries of a list: the
// working directory is resolved once, and each element on the way is looked at once however
// many paths pass through it. Used on one thread.
class PathGuard final {
public:
    // With `where`, a path that is returned also gives the absolute place it names: the working
    // directory and every link on the way resolved, the part that does not exist yet appended.
    std::optional<std::string> clean(std::string_view path, FinalLink finalLink = FinalLink::Follow,
                                     std::filesystem::path* where = nullptr);

private:
    bool staysInside(const std::vector<std::string_view>& parts, FinalLink finalLink,
                     std::filesystem::path* where);

    // What an element (named by the cleaned path up to it) was found to be.
    struct Seen {
        bool exists = false;
        bool resolvable = true;
        bool link = false;
        std::filesystem::path resolved; // with every link on the way resolved
    };
    static Seen look(std::filesystem::path place);

    bool rootLooked = false;
    std::optional<std::filesystem::path> root;
    std::map<std::string, Seen, std::less<>> seen;
};

// A resolved place as a key that matches whatever the spelling: links resolved by the caller,
// letter case aside (a system may ignore it).
std::string placeKey(const std::filesystem::path& place);

// The last element of a path: the part after the last "/" or "\".
std::string_view lastPathElement(std::string_view path);

} // namespace vorn
