// Another program that holds a file open, as a game, a virus scanner or a viewer would:
//   file_holder <file> share-delete|no-share-delete|no-share-write [seconds]
// opens <file> for reading (Windows: sharing reading, writing unless no-share-write, and deleting
// and renaming only with share-delete), creates "<file>.held" once it has it open, and keeps it
// open until "<file>.release" appears or the seconds pass (60 unless given).
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

bool holdOpen(const std::filesystem::path& file, const std::string& mode)
{
#ifdef _WIN32
    DWORD share = FILE_SHARE_READ;
    if (mode != "no-share-write") {
        share |= FILE_SHARE_WRITE;
    }
    if (mode == "share-delete") {
        share |= FILE_SHARE_DELETE;
    }
    return CreateFileW(file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr) != INVALID_HANDLE_VALUE;
#else
    (void)mode;
    return open(file.c_str(), O_RDONLY | O_CLOEXEC) >= 0;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 3 || argc == 4 ? argv[2] : "";
    int seconds = 60;
    if (argc == 4) {
        const std::string_view given = argv[3];
        const auto read = std::from_chars(given.data(), given.data() + given.size(), seconds);
        if (read.ec != std::errc() || read.ptr != given.data() + given.size()) {
            seconds = 0;
        }
    }
    if ((mode != "share-delete" && mode != "no-share-delete" && mode != "no-share-write") ||
        seconds <= 0) {
        std::fputs("usage: file_holder <file> share-delete|no-share-delete|no-share-write "
                   "[seconds]\n",
                   stderr);
        return 2;
    }
    const std::filesystem::path file = argv[1];
    if (!holdOpen(file, mode)) {
        std::fputs("file_holder: cannot open the file\n", stderr);
        return 1;
    }
    auto marker = [&](const char* suffix) { return std::filesystem::path(file) += suffix; };
    std::ofstream(marker(".held")).put('\n');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!std::filesystem::exists(marker(".release")) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
