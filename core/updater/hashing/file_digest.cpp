#include "core/updater/hashing/file_digest.h"

#include "core/common/file_io.h"
#include "core/common/text.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

namespace vorn {
namespace {

const EVP_MD* sha256Algorithm()
{
    // Looking the algorithm up costs more than hashing a small file, so it is done once.
    static const EVP_MD* algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return algorithm;
}

} // namespace

Sha256::Sha256()
    : context(EVP_MD_CTX_new())
{
    ok = context != nullptr && sha256Algorithm() != nullptr &&
         EVP_DigestInit_ex(context, sha256Algorithm(), nullptr) == 1;
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(context);
}

void Sha256::update(std::string_view data)
{
    ok = ok && EVP_DigestUpdate(context, data.data(), data.size()) == 1;
}

bool Sha256::finish(std::array<unsigned char, 32>& digest)
{
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(context, digest.data(), &length) == 1 && length == digest.size();
    return ok;
}

std::string Sha256::hex()
{
    std::array<unsigned char, 32> digest{};
    return finish(digest) ? hexDigits(digest) : std::string();
}

bool sha256Of(std::string_view data, std::array<unsigned char, 32>& digest)
{
    unsigned int length = 0;
    return sha256Algorithm() != nullptr &&
           EVP_Digest(data.data(), data.size(), digest.data(), &length, sha256Algorithm(),
                      nullptr) == 1 &&
           length == digest.size();
}

std::string hexDigits(const std::array<unsigned char, 32>& digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const unsigned char byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

std::optional<std::array<unsigned char, 32>> digestFromHex(std::string_view text)
{
    std::array<unsigned char, 32> digest{};
    if (text.size() != 2 * digest.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = hexDigitValue(text[2 * i]);
        const int low = hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        digest[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return digest;
}

std::optional<std::array<unsigned char, 32>> computeFileDigest(const std::string& path,
                                                               const std::atomic<bool>* stop)
{
    std::FILE* file = openFile(path, "rb");
    if (file == nullptr) {
        return std::nullopt;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    thread_local const std::unique_ptr<char[]> buffer =
        std::make_unique_for_overwrite<char[]>(hashReadChunk);
    Sha256 sha;
    std::size_t got = 0;
    do {
        got = std::fread(buffer.get(), 1, hashReadChunk, file);
        sha.update({buffer.get(), got});
    } while (got == hashReadChunk && (stop == nullptr || !stop->load(std::memory_order_relaxed)));
    if (got == hashReadChunk) {
        std::fclose(file);
        return std::nullopt;
    }
    // A folder opens on some systems; reading it then fails.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    std::array<unsigned char, 32> digest{};
    if (failed || !sha.finish(digest)) {
        return std::nullopt;
    }
    return digest;
}

std::string computeFileHash(const std::string& path, const std::atomic<bool>* stop)
{
    const auto digest = computeFileDigest(path, stop);
    return digest ? hexDigits(*digest) : std::string();
}

} // namespace vorn
