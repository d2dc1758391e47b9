#pragma once
// Standard Base64 with "=" padding: PIN hashes and backup pictures.

#include <optional>
#include <string>
#include <string_view>

namespace tavlo {

std::string base64Encode(std::string_view bytes);
// Strict decoding (no white space, padding only at the end, unused bits
// zero, so each text has one meaning); none on any fault.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace tavlo
