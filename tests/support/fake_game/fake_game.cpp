// A stand-in for the game: records its arguments, one per line, in "<own name>.args" in the
// working directory, then waits until a file "<own name>.quit" appears (or 60 seconds pass).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    const std::string name = std::filesystem::path(argv[0]).filename().string();
    {
        std::ofstream out(name + ".args.tmp", std::ios::trunc);
        for (int i = 1; i < argc; ++i) {
            out << argv[i] << '\n';
        }
    }
    std::filesystem::rename(name + ".args.tmp", name + ".args");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(name + ".quit") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
