#pragma once
// The base address of the cloud service. It is fixed when the program is
// built (TAVLO_CLOUD_URL); for tests and self-hosting the environment
// variable TAVLO_CLOUD_URL replaces it. Only https:// addresses are accepted,
// or http:// to this computer (localhost, 127.0.0.0/8, [::1]).

#include <optional>
#include <string>
#include <string_view>

#include "platform/folders.h"

namespace tavlo {

// The address built into the program.
std::string builtInCloudUrl();

// The address in its accepted form (without a trailing "/"), or none when it
// is not accepted: another scheme, plain http to another host, a user name or
// password, a query or fragment, spaces or control characters.
std::optional<std::string> acceptedCloudUrl(std::string_view url);

// The address to use: TAVLO_CLOUD_URL from the environment when set and not
// empty, else the built-in one. Throws std::invalid_argument when that
// address is not accepted.
std::string cloudBaseUrl(const platform::EnvLookup& env);

}  // namespace tavlo
