/*
 * Thin wrappers over OpenSSL for SHA-256, lower-case hex text and secure random bytes; an OpenSSL
 * failure becomes std::runtime_error.
 */
#include "util/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <limits>
#include <stdexcept>

namespace tavlo {

std::array<std::uint8_t, 32> sha256(std::string_view data) {
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    // Throws instead of returning the zeroed array when OpenSSL reports failure or an unexpected
    // digest length.
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != 32)
        throw std::runtime_error("SHA-256 failed");
    return out;
}

std::string toHex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 0x0F];
    }
    return s;
}

void secureRandomBytes(std::uint8_t* out, std::size_t size) {
    // RAND_bytes takes an int count, so larger sizes are refused rather than truncated.
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        RAND_bytes(out, static_cast<int>(size)) != 1)
        throw std::runtime_error("secure random source unavailable");
}

}  // namespace tavlo
