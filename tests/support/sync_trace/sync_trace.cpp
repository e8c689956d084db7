// Loaded into a program with LD_PRELOAD, writes each call that puts a file on disk or renames one
// to the file that VORN_SYNC_TRACE names, one line per call, in the order the calls ended:
//   "fsync <path>" (fsync and fdatasync, the path of the descriptor), "syncfs <path>",
//   "rename <from>\t<to>" (rename and renameat, paths as given, relative ones to the working
//   directory). Tests read it to tell in which order a program flushed and renamed its files.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

void writeLine(const std::string& line)
{
    const char* traceFile = std::getenv("VORN_SYNC_TRACE");
    if (traceFile == nullptr) {
        return;
    }
    const int fd = ::open(traceFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    // One write per line: O_APPEND keeps the lines of several threads whole.
    const std::string whole = line + "\n";
    (void)!::write(fd, whole.data(), whole.size());
    ::close(fd);
}

std::string pathOf(int fd)
{
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : link;
}

std::string absolute(const char* path)
{
    if (path[0] == '/') {
        return path;
    }
    char folder[4096];
    return ::getcwd(folder, sizeof folder) == nullptr ? path : std::string(folder) + "/" + path;
}

template <typename Function> Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    const int result = real(fd);
    writeLine("fsync " + pathOf(fd));
    return result;
}

int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    const int result = real(fd);
    writeLine("fsync " + pathOf(fd));
    return result;
}

int syncfs(int fd)
{
    static const auto real = next<int (*)(int)>("syncfs");
    const int result = real(fd);
    writeLine("syncfs " + pathOf(fd));
    return result;
}

int rename(const char* from, const char* to)
{
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    const int result = real(from, to);
    if (result == 0) {
        writeLine("rename " + absolute(from) + "\t" + absolute(to));
    }
    return result;
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    const int result = real(fromFolder, from, toFolder, to);
    if (result == 0) {
        const auto named = [](int folder, const char* path) {
            return path[0] == '/' || folder == AT_FDCWD ? absolute(path)
                                                        : pathOf(folder) + "/" + path;
        };
        writeLine("rename " + named(fromFolder, from) + "\t" + named(toFolder, to));
    }
    return result;
}

} // extern "C"
