#include "auth/pin_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <charconv>
#include <limits>
#include <stdexcept>

#include "util/crypto.h"

namespace tavlo::pin {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// A positive decimal count that fits an int; none otherwise.
std::optional<int> parseIterations(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < 1) return std::nullopt;
    return n;
}

}  // namespace

std::string base64Encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = size - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t(data[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int s[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            if (c == '=') {
                // Padding only in the last two places of the last group.
                if (!last || k < 2) return std::nullopt;
                ++padding;
                s[k] = 0;
            } else {
                if (padding > 0) return std::nullopt;  // data after padding
                s[k] = sextet(c);
                if (s[k] < 0) return std::nullopt;
            }
        }
        const std::uint32_t v = (std::uint32_t(s[0]) << 18) | (std::uint32_t(s[1]) << 12) |
                                (std::uint32_t(s[2]) << 6) | std::uint32_t(s[3]);
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

std::array<std::uint8_t, kKeyBytes> pbkdf2(std::string_view pin, const std::vector<std::uint8_t>& salt,
                                           int iterations) {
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
    std::vector<std::uint8_t> salt(kSaltBytes);
    secureRandomBytes(salt.data(), salt.size());
    const auto key = pbkdf2(pin, salt, kIterations);
    return std::to_string(kIterations) + ":" + base64Encode(salt.data(), salt.size()) + ":" +
           base64Encode(key.data(), key.size());
}

bool verifyPin(std::string_view pin, std::string_view storedHash) {
    try {
        const std::size_t first = storedHash.find(':');
        if (first == std::string_view::npos) return false;
        const std::size_t second = storedHash.find(':', first + 1);
        if (second == std::string_view::npos) return false;
        if (storedHash.find(':', second + 1) != std::string_view::npos) return false;

        const auto iterations = parseIterations(storedHash.substr(0, first));
        const auto salt = base64Decode(storedHash.substr(first + 1, second - first - 1));
        const auto expected = base64Decode(storedHash.substr(second + 1));
        if (!iterations || !salt || !expected) return false;

        const auto derived = pbkdf2(pin, *salt, *iterations);
        if (expected->size() != derived.size()) return false;
        // Looks at every byte whatever the first difference.
        return CRYPTO_memcmp(derived.data(), expected->data(), derived.size()) == 0;
    } catch (...) {
        return false;
    }
}

}  // namespace tavlo::pin
