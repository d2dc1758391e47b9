#pragma once
// Reading fields of a payload pulled from the cloud. The service is outside
// input: a field of the wrong JSON type is refused (the whole page is then
// undone), and values only ever reach SQL as bound parameters.

#include <cstdint>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/value.h"

namespace tavlo::remote {

// Refuses the operation: a field had a type the receiver cannot use.
[[noreturn]] void badField(const std::string& key);

// The object under `key`; an empty object when absent or null.
const Json& object(const Json& j, const char* key);
// The list under `key`; an empty list when absent or null.
const Json& list(const Json& j, const char* key);
// A text; none when absent or null; a number is refused.
std::optional<std::string> text(const Json& j, const char* key);
// A text that is present and not empty; none otherwise.
std::optional<std::string> nonEmptyText(const Json& j, const char* key);
// A number; `fallback` when absent or null.
double number(const Json& j, const char* key, double fallback);
// A whole number; none when absent or null.
std::optional<std::int64_t> integer(const Json& j, const char* key);
// true/false; `fallback` when absent or null.
bool boolean(const Json& j, const char* key, bool fallback);
// A scalar copied into a column as it is (text, number, true/false, null).
Value scalar(const Json& j, const char* key);
// The first n characters of an identity (ASCII).
std::string prefix(const std::string& uuid, std::size_t n);

}  // namespace tavlo::remote
