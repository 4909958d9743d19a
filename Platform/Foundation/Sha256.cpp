/*
 * Hashes a byte range with one call to OpenSSL's EVP interface and spells the digest out in
 * hexadecimal.
 */
#include "Platform/Foundation/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace lf {

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High four bits first: the byte 0x3a gives '3', then 'a'.
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0f]);
    }
    return out;
}

}  // namespace lf
