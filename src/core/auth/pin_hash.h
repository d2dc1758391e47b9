#pragma once
// PIN hashing: PBKDF2-HMAC-SHA256 through OpenSSL.
//
// The stored form is "<iterations>:<salt>:<key>" with the salt (16 bytes) and
// the derived key (32 bytes) in standard Base64 with padding, for example
// "120000:" + 24 characters + ":" + 44 characters (76 characters in all).
// The iteration count is read back from the stored text, so hashes made with
// another count still verify.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::pin {

constexpr int kIterations = 120000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kKeyBytes = 32;

// The first 32-byte block of PBKDF2-HMAC-SHA256 over the UTF-8 bytes of the
// PIN. Throws std::runtime_error when OpenSSL fails or iterations < 1.
std::array<std::uint8_t, kKeyBytes> pbkdf2(std::string_view pin, const std::vector<std::uint8_t>& salt,
                                           int iterations);

// A new stored hash with a fresh random salt and kIterations.
std::string hashPin(std::string_view pin);

// True when the PIN matches the stored hash. A malformed stored text (not
// three parts, bad Base64, a count that is not a positive decimal number)
// answers false and never throws. The keys are compared in constant time.
bool verifyPin(std::string_view pin, std::string_view storedHash);

// Standard Base64 with padding.
std::string base64Encode(const std::uint8_t* data, std::size_t size);
// Strict decoding of standard Base64 with padding; none on any fault.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace tavlo::pin
