// Another program that holds a file open, as a game, a virus scanner or a viewer would:
//   file_holder <file> share-delete|no-share-delete
// opens <file> for reading (Windows: sharing reading and writing, and deleting and renaming only
// with share-delete), creates "<file>.held" once it has it open, and keeps it open until
// "<file>.release" appears (or 60 seconds pass).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

bool holdOpen(const std::filesystem::path& file, bool shareDelete)
{
#ifdef _WIN32
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (shareDelete) {
        share |= FILE_SHARE_DELETE;
    }
    return CreateFileW(file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr) != INVALID_HANDLE_VALUE;
#else
    (void)shareDelete;
    return open(file.c_str(), O_RDONLY | O_CLOEXEC) >= 0;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 3 ? argv[2] : "";
    if (mode != "share-delete" && mode != "no-share-delete") {
        std::fputs("usage: file_holder <file> share-delete|no-share-delete\n", stderr);
        return 2;
    }
    const std::filesystem::path file = argv[1];
    if (!holdOpen(file, mode == "share-delete")) {
        std::fputs("file_holder: cannot open the file\n", stderr);
        return 1;
    }
    auto marker = [&](const char* suffix) { return std::filesystem::path(file) += suffix; };
    std::ofstream(marker(".held")).put('\n');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(marker(".release")) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
