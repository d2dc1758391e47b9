#pragma once
// JSON at the program's edges. Objects keep their key order (payloads, audit
// values, backups and the CLI depend on it); doubles are written with a
// fraction (20.0) and integers without.

#include <nlohmann/json.hpp>
#include <string>

#include "util/value.h"

namespace tavlo {

using Json = nlohmann::ordered_json;

Json toJson(const Value& v);
Json toJson(const Row& row);
Json toJson(const Rows& rows);
Value valueFromJson(const Json& j);

// Compact JSON text (no spaces), UTF-8 written as is.
std::string compactJson(const Json& j);

// The shortest decimal text that reads back as the same double; a whole
// number gets a trailing ".0" (89500 -> "89500.0").
std::string formatJsonDouble(double d);

}  // namespace tavlo
