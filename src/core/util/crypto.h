#pragma once
// Digests and randomness through OpenSSL.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo {

std::array<std::uint8_t, 32> sha256(std::string_view data);
std::string toHex(const std::uint8_t* data, std::size_t size);
// Fills the buffer from the operating system's secure random source; throws
// std::runtime_error when none is available.
void secureRandomBytes(std::uint8_t* out, std::size_t size);

}  // namespace tavlo
