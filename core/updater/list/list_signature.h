#pragma once

#include "core/common/result.h"

#include <optional>
#include <string>
#include <string_view>

// Signed file lists: the operator signs the exact bytes of "filelist.json" with an Ed25519 key;
// "filelist.json.sig" holds the signature and the launcher holds the public key, both as base64
// text. Everything here is done with OpenSSL.
namespace vorn {

// Standard base64 with padding, no line breaks.
std::string encodeBase64(std::string_view bytes);
// Reads standard base64 with its padding; white space around it is ignored, and so are line
// breaks ("\n" or "\r\n") between lines of it, as base64 and openssl base64 write them. Nothing
// when the text is not that (an empty line inside, or any other character, is not).
std::optional<std::string> decodeBase64(std::string_view text);

struct SigningKeys {
    std::string privateKeyPem;   // PKCS #8 PEM text: a secret, never to be printed or logged
    std::string publicKeyBase64; // the 32 raw bytes of the public key, base64
};

// A new Ed25519 key pair.
Result<SigningKeys> generateSigningKeys();

// The public key of a PEM private key, base64.
Result<std::string> publicKeyOf(std::string_view privateKeyPem);

// The Ed25519 signature (64 bytes) over `listBytes` exactly as given, base64 without a line end.
// The key must be an Ed25519 private key in PEM form.
Result<std::string> signList(std::string_view listBytes, std::string_view privateKeyPem);

// Succeeds when the launcher can read `publicKeyBase64` as verifyListSignature does; fails with
// "filelist açık anahtarı okunamadı" otherwise (PEM text, the whole DER key, not base64).
Status checkListPublicKey(std::string_view publicKeyBase64);

// Succeeds only when `signatureText` (base64 of 64 bytes as decodeBase64 reads it) is the
// Ed25519 signature over `listBytes` by the key `publicKeyBase64` (base64 of 32 bytes). The error
// texts are the update window's: "filelist imzası geçersiz" for a signature that is unreadable or
// not valid, "filelist açık anahtarı okunamadı" for a configured key that is not one.
Status verifyListSignature(std::string_view listBytes, std::string_view signatureText,
                           std::string_view publicKeyBase64);

} // namespace vorn
