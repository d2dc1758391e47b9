/*
 * Reads typed values out of the JSON args object by key. Every required getter goes through raw,
 * which throws ArgumentError when the key is absent. Every opt getter returns an empty optional in
 * that case and otherwise applies the same type check. OpArgs keeps only a reference to the args,
 * so that JSON must outlive it.
 */
#include "cli/op_args.h"

#include <cmath>

namespace tavlo::cli {

bool OpArgs::has(const std::string& key) const {
    // A key bound to JSON null counts as absent, and a non-object args value has no keys at all.
    return args_.is_object() && args_.contains(key) && !args_.at(key).is_null();
}

const Json& OpArgs::raw(const std::string& key) const {
    if (!has(key)) throw ArgumentError("missing argument: " + key);
    return args_.at(key);
}

std::string OpArgs::text(const std::string& key) const {
    const Json& v = raw(key);
    if (!v.is_string()) throw ArgumentError("argument " + key + " must be a string");
    return v.get<std::string>();
}

std::optional<std::string> OpArgs::optText(const std::string& key) const {
    if (!has(key)) return std::nullopt;
    return text(key);
}

std::int64_t OpArgs::integer(const std::string& key) const {
    const Json& v = raw(key);
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Whole floats are accepted below 9e15, where a double holds every integer exactly: 3.0
        // gives 3, while 2.5 and 1e16 throw.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return static_cast<std::int64_t>(d);
    }
    throw ArgumentError("argument " + key + " must be an integer");
}

std::optional<std::int64_t> OpArgs::optInteger(const std::string& key) const {
    if (!has(key)) return std::nullopt;
    return integer(key);
}

double OpArgs::number(const std::string& key) const {
    const Json& v = raw(key);
    // Integer JSON values pass too and are converted, so 5 reads as 5.0.
    if (!v.is_number()) throw ArgumentError("argument " + key + " must be a number");
    return v.get<double>();
}

std::optional<double> OpArgs::optNumber(const std::string& key) const {
    if (!has(key)) return std::nullopt;
    return number(key);
}

bool OpArgs::boolean(const std::string& key) const {
    const Json& v = raw(key);
    if (!v.is_boolean()) throw ArgumentError("argument " + key + " must be true or false");
    return v.get<bool>();
}

std::optional<bool> OpArgs::optBoolean(const std::string& key) const {
    if (!has(key)) return std::nullopt;
    return boolean(key);
}

}  // namespace tavlo::cli
