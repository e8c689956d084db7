/*
 * Holds what the commands share: splitting arguments, reporting to the terminal and replacing a
 * file in one step. Parsing knows no command's options; each caller passes the sets of names it
 * takes and gets an Error with a text for usageError. The reporting functions return the exit
 * status where one is fixed, so a command can return their result directly.
 */
#include "app/publish/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn {

Result<Arguments> parseArguments(const std::vector<std::string>& args,
                                 const std::set<std::string>& valued,
                                 const std::set<std::string>& flags,
                                 const std::set<std::string>& repeatable)
{
    Arguments parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty argument are positional, and so is everything after "--": {"d",
        // "--", "-x"} gives "d" and "-x".
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.positional.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            // Parsing goes on, so an unknown option after --help is still an error.
            parsed.help = true;
        } else if (valued.contains(arg)) {
            if (i + 1 == args.size()) {
                return Error{arg + " needs a value"};
            }
            // The next argument is the value whatever it looks like, even with a leading "-".
            // emplace keeps an existing entry and returns false, which reveals a second use.
            if (!parsed.values.emplace(arg, args[++i]).second) {
                return Error{arg + " is given twice"};
            }
        } else if (repeatable.contains(arg)) {
            if (i + 1 == args.size()) {
                return Error{arg + " needs a value"};
            }
            parsed.repeated[arg].push_back(args[++i]);
        } else if (flags.contains(arg)) {
            parsed.flags.insert(arg);
        } else {
            return Error{"unknown option " + arg};
        }
    }
    return parsed;
}

std::string printable(std::string_view text)
{
    std::string shown(text);
    for (char& c : shown) {
        // Plain char may be signed: byte 0xC3 would then be negative, pass the "< 0x20" test and
        // break UTF-8 names.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            c = '?';
        }
    }
    return shown;
}

int printHelp(const CommandHelp& help)
{
    std::cout << "usage: " << help.usage << "\n\n" << help.text;
    return exitOk;
}

void reportError(const CommandHelp& help, std::string_view problem)
{
    std::cerr << "vorn-publish " << help.name << ": " << printable(problem) << "\n";
}

int usageError(const CommandHelp& help, std::string_view problem)
{
    reportError(help, problem);
    std::cerr << "usage: " << help.usage << "\n(--help tells more)\n";
    return exitUsage;
}

Status replaceFile(const std::string& path, std::string_view content)
{
    // mkstemp overwrites the six X's in place with a unique ending, so the messages below name the
    // real file.
    std::string temporary = path + ".tmp-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return Error{"cannot create " + temporary + ": " + std::strerror(errno)};
    }
    // The text is built first because close and unlink may change errno.
    auto fail = [&](std::string_view what) -> Status {
        const std::string text = std::string(what) + " " + temporary + ": " + std::strerror(errno);
        close(fd);
        unlink(temporary.c_str());
        return Error{text};
    };
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("cannot write");
        }
        // write may take fewer bytes than asked; the loop goes on from there. Empty content skips
        // it and gives an empty file.
        written += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file for its owner only, and fchmod is not subject to the umask. The
    // bytes are synced before the rename puts them under the final name.
    if (fchmod(fd, 0644) != 0 || fsync(fd) != 0) {
        return fail("cannot finish");
    }
    if (close(fd) != 0) {
        unlink(temporary.c_str());
        return Error{"cannot write " + temporary + ": " + std::strerror(errno)};
    }
    // Being in the same folder keeps both names on one file system, which rename needs; readers
    // see the old file or the whole new one.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string text = "cannot rename to " + path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return Error{text};
    }
    return {};
}

} // namespace vorn
