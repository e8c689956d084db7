/*
 * Makes Ed25519 keys, signs list bytes and verifies them, passing keys and signatures around as
 * text. Signing and public key derivation both go through readPrivateKey, and verification and the
 * configuration check both go through readPublicKey, so each pair accepts the same keys. Raw bytes
 * cross to and from text in encodeBase64 and decodeBase64, whose results are checked for exact
 * length before OpenSSL sees them. OpenSSL objects are held by owning pointers, so each early
 * return releases them. No state is kept between calls.
 */
#include "core/updater/list/list_signature.h"

#include "core/common/text.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <memory>

namespace vorn {
namespace {

// The fixed Ed25519 sizes: they dimension the output buffers and are also the only decoded lengths
// accepted.
constexpr std::size_t publicKeySize = 32;
constexpr std::size_t signatureSize = 64;

struct FreeKey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FreeBio {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using Context = std::unique_ptr<EVP_MD_CTX, FreeContext>;
using Bio = std::unique_ptr<BIO, FreeBio>;

// Gives the 6-bit value of a base64 character, or -1 for one outside the alphabet. '=' is outside
// it too, which is how decodeBase64 refuses misplaced padding.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

Result<std::string> rawPublicKey(EVP_PKEY* key)
{
    std::array<unsigned char, publicKeySize> raw{};
    std::size_t size = raw.size();
    // `size` goes in as the buffer's capacity and comes back as the key's length, so a key of
    // another length is an error and never a short text.
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &size) != 1 || size != raw.size()) {
        return Error{"cannot read the public key"};
    }
    return encodeBase64(std::string_view(reinterpret_cast<const char*>(raw.data()), size));
}

// The launcher's reading of a configured public key.
Result<Key> readPublicKey(std::string_view publicKeyBase64)
{
    const auto rawKey = decodeBase64(publicKeyBase64);
    // The length is checked after decoding because PEM or DER material can also be valid base64,
    // but it does not decode to 32 bytes.
    if (!rawKey || rawKey->size() != publicKeySize) {
        return Error{"filelist açık anahtarı okunamadı"};
    }
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(rawKey->data()),
                                        rawKey->size()));
    if (!key) {
        return Error{"filelist açık anahtarı okunamadı"};
    }
    return key;
}

Result<Key> readPrivateKey(std::string_view pem)
{
    // The BIO reads straight from `pem` without copying it, so the viewed text must stay alive
    // until the key is parsed.
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return Error{"out of memory"};
    }
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        return Error{"not a PEM private key"};
    }
    // PEM can hold other key types, such as RSA, which would parse here; refusing them now lets
    // callers rely on a 32-byte public key and a 64-byte signature.
    if (EVP_PKEY_is_a(key.get(), "ED25519") != 1) {
        return Error{"not an Ed25519 key"};
    }
    return key;
}

} // namespace

std::string encodeBase64(std::string_view bytes)
{
    // Four characters for each started group of three bytes, plus one for the terminating NUL that
    // EVP_EncodeBlock writes. For 32 bytes that is 4 * 11 + 1 = 45; the returned length, 44,
    // leaves the NUL out and the resize drops it.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::optional<std::string> decodeBase64(std::string_view text)
{
    // Stock tools break their output into lines: base64 of 76 characters, openssl of 64.
    std::string joined;
    text = trimSpace(text);
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        // On the last line `end` is npos, and substr cuts the oversized count at the end of the
        // text.
        std::string_view line = text.substr(start, end - start);
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // Only an empty line followed by another is refused. Wholly empty input passes and decodes
        // to zero bytes, so callers that need a certain length must check it.
        if (line.empty() && end != std::string_view::npos) {
            return std::nullopt;
        }
        joined += line;
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    text = joined;
    // Checked on the joined text, so single lines may have any length as long as the total is a
    // multiple of four.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    // At most two '=' are taken as padding. A third, or one before the end as in "TQ==TQ==", stays
    // in the range decoded below and is refused there.
    while (padding < 2 && text.size() > padding && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    std::string bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const int value = base64Value(text[i]);
        if (value < 0) {
            return std::nullopt;
        }
        // For "TWE=", T (19) and W (22) make 1238 with count 12; shifting right by 4 gives 77,
        // 'M'. E (4) then makes 79236 with count 10, and shifting by 2 gives 97, 'a' after the
        // mask. Older bits falling off the top of `bits` do no harm: at most the low 12 are still
        // needed.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xff);
        }
    }
    // The bits left over by the padding must be zero, so that each text has one meaning.
    if ((bits & ((1u << count) - 1)) != 0) {
        // "TWE=" leaves two zero bits and passes; "TWF=" would give the same bytes but leaves 01,
        // so it is refused.
        return std::nullopt;
    }
    return bytes;
}

Result<SigningKeys> generateSigningKeys()
{
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) {
        return Error{"cannot make an Ed25519 key"};
    }
    // Secure memory, so that the key's text is wiped when the buffer goes.
    Bio bio(BIO_new(BIO_s_secmem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1) {
        return Error{"cannot write the private key"};
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    SigningKeys keys;
    // `data` points into the BIO's own buffer, so the text is copied out while `bio` still lives.
    keys.privateKeyPem.assign(data, static_cast<std::size_t>(size));
    auto publicKey = rawPublicKey(key.get());
    if (!publicKey) {
        return publicKey.error();
    }
    keys.publicKeyBase64 = std::move(*publicKey);
    return keys;
}

Result<std::string> publicKeyOf(std::string_view privateKeyPem)
{
    auto key = readPrivateKey(privateKeyPem);
    if (!key) {
        return key.error();
    }
    return rawPublicKey(key->get());
}

Result<std::string> signList(std::string_view listBytes, std::string_view privateKeyPem)
{
    auto key = readPrivateKey(privateKeyPem);
    if (!key) {
        return key.error();
    }
    Context context(EVP_MD_CTX_new());
    std::array<unsigned char, signatureSize> signature{};
    std::size_t size = signature.size();
    // Ed25519 hashes internally, so the digest argument must be null and the message is passed
    // whole in one call; OpenSSL offers no update steps for this key type.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &size,
                       reinterpret_cast<const unsigned char*>(listBytes.data()),
                       listBytes.size()) != 1) {
        return Error{"cannot sign"};
    }
    return encodeBase64(std::string_view(reinterpret_cast<const char*>(signature.data()), size));
}

Status checkListPublicKey(std::string_view publicKeyBase64)
{
    auto key = readPublicKey(publicKeyBase64);
    if (!key) {
        return key.error();
    }
    return {};
}

Status verifyListSignature(std::string_view listBytes, std::string_view signatureText,
                           std::string_view publicKeyBase64)
{
    // The signature is decoded before the key is read, so when both are unreadable the signature's
    // error is the one reported.
    const auto signature = decodeBase64(signatureText);
    if (!signature || signature->size() != signatureSize) {
        return Error{"filelist imzası geçersiz"};
    }
    auto key = readPublicKey(publicKeyBase64);
    if (!key) {
        return key.error();
    }
    Context context(EVP_MD_CTX_new());
    // EVP_DigestVerify returns 0 for a mismatch and may return a negative value for other errors;
    // comparing with 1 makes both a refusal.
    if (!context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                         signature->size(),
                         reinterpret_cast<const unsigned char*>(listBytes.data()),
                         listBytes.size()) != 1) {
        return Error{"filelist imzası geçersiz"};
    }
    return {};
}

} // namespace vorn
