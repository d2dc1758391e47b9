/*
 * Typed readers for fields of a cloud payload. Each one goes through find, which refuses a
 * non-object container and treats an absent key and a JSON null alike as "no value". A reader then
 * either returns its fallback or empty result, or refuses a value of the wrong type through
 * badField, which throws InvalidInputError naming the key.
 */
#include "sync/payload_fields.h"

#include <cmath>

#include "util/errors.h"

namespace tavlo::remote {

void badField(const std::string& key) { throw InvalidInputError("بيانات سحابية غير صالحة في الحقل " + key); }

namespace {
// Only objects can hold named fields, so a list or scalar here is refused rather than read as
// empty.
const Json* find(const Json& j, const char* key) {
    if (!j.is_object()) badField(key);
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}
}  // namespace

// The empty result is a function-local static, so the returned reference outlives the call.
const Json& object(const Json& j, const char* key) {
    static const Json empty = Json::object();
    const Json* v = find(j, key);
    if (!v) return empty;
    if (!v->is_object()) badField(key);
    return *v;
}

const Json& list(const Json& j, const char* key) {
    static const Json empty = Json::array();
    const Json* v = find(j, key);
    if (!v) return empty;
    if (!v->is_array()) badField(key);
    return *v;
}

std::optional<std::string> text(const Json& j, const char* key) {
    const Json* v = find(j, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) badField(key);
    return v->get<std::string>();
}

std::optional<std::string> nonEmptyText(const Json& j, const char* key) {
    auto t = text(j, key);
    if (t && t->empty()) return std::nullopt;
    return t;
}

double number(const Json& j, const char* key, double fallback) {
    const Json* v = find(j, key);
    if (!v) return fallback;
    if (!v->is_number()) badField(key);
    const double d = v->get<double>();
    // JSON text cannot normally hold NaN or infinity, but a parsed value that is not finite is
    // still refused rather than stored.
    if (!std::isfinite(d)) badField(key);
    return d;
}

std::optional<std::int64_t> integer(const Json& j, const char* key) {
    const Json* v = find(j, key);
    if (!v) return std::nullopt;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return static_cast<std::int64_t>(d);
    }
    badField(key);
}

bool boolean(const Json& j, const char* key, bool fallback) {
    const Json* v = find(j, key);
    if (!v) return fallback;
    if (v->is_boolean()) return v->get<bool>();
    // An integer counts as true/false: 0 is false, and any other integer, such as 2, is true. Text
    // such as "true" is refused.
    if (v->is_number_integer()) return v->get<std::int64_t>() != 0;
    badField(key);
}

Value scalar(const Json& j, const char* key) {
    const Json* v = find(j, key);
    if (!v) return Value();
    if (v->is_object() || v->is_array() || v->is_binary()) badField(key);
    // Objects, lists and binary values cannot go into one column, so they are refused, as is a
    // float that is not finite.
    if (v->is_number_float() && !std::isfinite(v->get<double>())) badField(key);
    return valueFromJson(*v);
}

// Clamps n to the length, so a short uuid comes back whole instead of making substr throw.
std::string prefix(const std::string& uuid, std::size_t n) { return uuid.substr(0, std::min(n, uuid.size())); }

}  // namespace tavlo::remote
