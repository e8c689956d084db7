// A stand-in for the game: records its arguments, one per line, in "<own name>.args" in the
// working directory, then waits until a file "<own name>.quit" appears (or 60 seconds pass).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string argumentText(const char* argument)
{
    return argument;
}

// Windows hands the arguments over as UTF-16; they are recorded in UTF-8.
[[maybe_unused]] std::string argumentText(const wchar_t* argument)
{
    const std::u8string text = std::filesystem::path(argument).u8string();
    return {text.begin(), text.end()};
}

template <typename Char> int run(int argc, Char** argv)
{
    const std::filesystem::path name = std::filesystem::path(argv[0]).filename();
    auto withSuffix = [&](const char* suffix) { return std::filesystem::path(name) += suffix; };
    {
        std::ofstream out(withSuffix(".args.tmp"), std::ios::binary | std::ios::trunc);
        for (int i = 1; i < argc; ++i) {
            out << argumentText(argv[i]) << '\n';
        }
    }
    std::filesystem::rename(withSuffix(".args.tmp"), withSuffix(".args"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(withSuffix(".quit")) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    return run(argc, argv);
}
