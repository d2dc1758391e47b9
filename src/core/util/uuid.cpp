/*
 * Builds version-4 UUID text from sixteen bytes taken from the secure random source or from a
 * SHA-256 digest of a name.
 */
#include "util/uuid.h"

#include <algorithm>

#include "util/crypto.h"

namespace tavlo {

std::string formatUuidV4(std::array<std::uint8_t, 16> b) {
    // Byte 6's high nibble becomes 4 (version); byte 8's top two bits become 10 (variant).
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    const std::string hex = toHex(b.data(), b.size());
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) +
           '-' + hex.substr(20);
}

std::string randomUuid() {
    std::array<std::uint8_t, 16> b{};
    secureRandomBytes(b.data(), b.size());
    return formatUuidV4(b);
}

std::string nameDerivedUuid(std::string_view text) {
    const auto digest = sha256(text);
    std::array<std::uint8_t, 16> b{};
    std::copy_n(digest.begin(), 16, b.begin());
    return formatUuidV4(b);
}

}  // namespace tavlo
