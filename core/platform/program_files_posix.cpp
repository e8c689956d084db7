#include "core/platform/program_files.h"

#include <cerrno>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace vorn::platform {

std::vector<std::filesystem::path> loadedProgramFiles()
{
    std::vector<std::filesystem::path> files;
    std::set<std::string> seen;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        seen.insert(program.native());
        files.push_back(program);
    }
    // "address perms offset dev inode pathname": the name starts at the first '/' after the inode,
    // and a mapping of a file replaced or removed since ends in " (deleted)".
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos || line.ends_with(" (deleted)")) {
            continue;
        }
        std::string name = line.substr(slash);
        if (seen.insert(name).second) {
            files.emplace_back(std::move(name));
        }
    }
    return files;
}

bool isInUse(const std::filesystem::path& file)
{
    const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    return errno == ETXTBSY;
}

} // namespace vorn::platform
