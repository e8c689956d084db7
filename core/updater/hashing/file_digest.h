#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace vorn {

// The SHA-256 digest of a file's whole content as 64 lower-case hexadecimal digits, or the empty
// text when the file cannot be opened or read to its end (a folder, for one). With `stop` set, also
// the empty text, soon after it was set.
std::string computeFileHash(const std::string& path, const std::atomic<bool>* stop = nullptr);
// The same digest as its 32 bytes; none where computeFileHash gives the empty text.
std::optional<std::array<unsigned char, 32>>
computeFileDigest(const std::string& path, const std::atomic<bool>* stop = nullptr);

// Reads of a file being hashed: large enough that a spinning disk streams and the calls cost
// little. Each hashing thread holds one such buffer.
inline constexpr std::size_t hashReadChunk = std::size_t{1024} * 1024;

// The 32 bytes of the SHA-256 digest of `data`; false when the library failed.
bool sha256Of(std::string_view data, std::array<unsigned char, 32>& digest);

// 64 lower-case hexadecimal digits of a digest.
std::string hexDigits(const std::array<unsigned char, 32>& digest);
// The digest that 64 hexadecimal digits (either case) spell; none for any other text.
std::optional<std::array<unsigned char, 32>> digestFromHex(std::string_view text);

// A SHA-256 computation fed piece by piece.
class Sha256 final {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view data);

    // Lower-case hexadecimal digits, or the empty text when the library failed.
    std::string hex();
    // The 32 bytes of the digest; false when the library failed.
    bool finish(std::array<unsigned char, 32>& digest);

private:
    evp_md_ctx_st* context;
    bool ok = false;
};

} // namespace vorn
