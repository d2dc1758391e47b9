#pragma once
// Reading the fields of an invoice line map (a product row with the cart's or
// editor's fields added).

#include <cstdint>
#include <optional>
#include <string>

#include "util/json.h"

namespace tavlo::lines {

// The value under `key`, or under `fallbackKey` when `key` is absent or null.
inline const Json* field(const Json& line, const char* key, const char* fallbackKey = nullptr) {
    if (line.is_object()) {
        if (line.contains(key) && !line[key].is_null()) return &line[key];
        if (fallbackKey && line.contains(fallbackKey) && !line[fallbackKey].is_null()) return &line[fallbackKey];
    }
    return nullptr;
}

// A whole number id (an integral JSON number); none otherwise.
inline std::optional<std::int64_t> id(const Json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// A number; none when absent or not a number.
inline std::optional<double> number(const Json* v) {
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

}  // namespace tavlo::lines
