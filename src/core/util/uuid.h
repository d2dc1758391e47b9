#pragma once
// UUID texts: version-4 form, lower-case 8-4-4-4-12.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavlo {

// Sets the version (4) and variant (RFC 4122) bits of the 16 bytes and
// formats them as 8-4-4-4-12 lower-case hexadecimal.
std::string formatUuidV4(std::array<std::uint8_t, 16> bytes);
// A new random UUID from the secure random source.
std::string randomUuid();
// The UUID derived from a name: the first 16 bytes of SHA-256 of the text,
// with the version and variant bits set. Equal texts give equal UUIDs on
// every device.
std::string nameDerivedUuid(std::string_view text);

}  // namespace tavlo
