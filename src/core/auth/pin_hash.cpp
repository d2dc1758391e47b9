/*
 * Hashes and checks PINs with PBKDF2-HMAC-SHA256 through OpenSSL. hashPin draws a random salt,
 * derives a key with kIterations and writes the count, salt and key as colon-separated text.
 * verifyPin splits that text, parses each part, derives again with the stored count and salt, and
 * compares the two keys. The Base64 helpers turn byte buffers into the shared string helpers' form
 * and back; nothing else is kept between calls.
 */
#include "auth/pin_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <charconv>
#include <limits>
#include <stdexcept>

#include "util/base64.h"
#include "util/crypto.h"

namespace tavlo::pin {

namespace {

// A positive decimal count that fits an int; none otherwise.
std::optional<int> parseIterations(std::string_view text) {
    // The digit loop rejects signs, blanks and other characters that from_chars or a looser parse
    // might accept, so "-5" and "+5" give none. "0" parses but fails n < 1. "99999999999"
    // overflows int and comes back with result_out_of_range, so it also gives none.
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < 1) return std::nullopt;
    return n;
}

}  // namespace

// The bytes are viewed as chars in place, with no copy, so the string helper can encode them.
std::string base64Encode(const std::uint8_t* data, std::size_t size) {
    return tavlo::base64Encode(std::string_view(reinterpret_cast<const char*>(data), size));
}

// A failed decode passes through as none. Otherwise each decoded char is copied back out as a
// byte.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    const auto bytes = tavlo::base64Decode(text);
    if (!bytes) return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::array<std::uint8_t, kKeyBytes> pbkdf2(std::string_view pin, const std::vector<std::uint8_t>& salt,
                                           int iterations) {
    // OpenSSL takes int lengths, so sizes above INT_MAX are refused here before the casts below,
    // which would otherwise wrap them.
    if (iterations < 1) throw std::runtime_error("PBKDF2 needs at least one iteration");
    if (pin.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        salt.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::runtime_error("PBKDF2 input too long");
    std::array<std::uint8_t, kKeyBytes> key{};
    // A 32-byte output is exactly the first block of PBKDF2 with SHA-256.
    if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt.data(), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), static_cast<int>(key.size()), key.data()) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return key;
}

std::string hashPin(std::string_view pin) {
    // A fresh salt per call means two hashes of the same PIN differ. verifyPin therefore has to
    // read the salt back from the text rather than hash again and compare.
    std::vector<std::uint8_t> salt(kSaltBytes);
    secureRandomBytes(salt.data(), salt.size());
    const auto key = pbkdf2(pin, salt, kIterations);
    // The count is written first so that verifyPin derives with the count stored in the text, not
    // the current constant.
    return std::to_string(kIterations) + ":" + base64Encode(salt.data(), salt.size()) + ":" +
           base64Encode(key.data(), key.size());
}

bool verifyPin(std::string_view pin, std::string_view storedHash) {
    try {
        // Exactly two colons are required. The standard Base64 alphabet has no colon, so the three
        // parts cannot be confused.
        const std::size_t first = storedHash.find(':');
        if (first == std::string_view::npos) return false;
        const std::size_t second = storedHash.find(':', first + 1);
        if (second == std::string_view::npos) return false;
        if (storedHash.find(':', second + 1) != std::string_view::npos) return false;

        const auto iterations = parseIterations(storedHash.substr(0, first));
        const auto salt = base64Decode(storedHash.substr(first + 1, second - first - 1));
        const auto expected = base64Decode(storedHash.substr(second + 1));
        // Every part is checked before deriving, so a malformed text costs no PBKDF2 work.
        if (!iterations || !salt || !expected) return false;

        const auto derived = pbkdf2(pin, *salt, *iterations);
        // CRYPTO_memcmp compares a fixed length, so a decoded key of another size is refused
        // first. Otherwise the compare would read past its end.
        if (expected->size() != derived.size()) return false;
        // Looks at every byte whatever the first difference.
        return CRYPTO_memcmp(derived.data(), expected->data(), derived.size()) == 0;
    } catch (...) {
        // Catches the runtime_errors thrown by pbkdf2 and any allocation failure, so a failure
        // becomes a mismatch and the caller never sees it.
        return false;
    }
}

}  // namespace tavlo::pin
