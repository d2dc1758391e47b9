#pragma once

#include <string>
#include <string_view>

namespace tavlo {

// Percent-encodes every byte but the unreserved characters of a URI (ASCII
// letters and digits, "-._~") and those in alsoKeep.
std::string percentEncode(std::string_view text, std::string_view alsoKeep = {});

}  // namespace tavlo
