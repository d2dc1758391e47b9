/*
 * Implements Value's conversions between integer, double and text, and Row's lookup of a value by
 * column name.
 */
#include "util/value.h"

#include <cstdlib>
#include <sstream>

#include "util/json.h"

namespace tavlo {

std::int64_t Value::toInt() const {
    if (isInt()) return intValue();
    // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (isDouble()) return static_cast<std::int64_t>(doubleValue());
    // strtoll reads the leading integer and gives 0 when there is none: "12abc" gives 12 and "abc"
    // gives 0.
    if (isText()) return std::strtoll(text().c_str(), nullptr, 10);
    return 0;
}

double Value::toDouble() const {
    if (isDouble()) return doubleValue();
    if (isInt()) return static_cast<double>(intValue());
    if (isText()) return std::strtod(text().c_str(), nullptr);
    return 0;
}

std::string Value::toText() const {
    if (isText()) return text();
    if (isInt()) return std::to_string(intValue());
    // Doubles use the JSON form, so a whole 20.0 prints as "20.0" rather than "20".
    if (isDouble()) return formatJsonDouble(doubleValue());
    return {};
}

const Value& Row::operator[](std::string_view column) const {
    // A missing column returns a reference to this shared static null, so the caller never holds a
    // temporary.
    static const Value null;
    const int i = indexOf(column);
    return i < 0 ? null : values_[static_cast<std::size_t>(i)];
}

// Linear search; with repeated column names the first one wins.
int Row::indexOf(std::string_view column) const {
    const auto& cols = *columns_;
    for (std::size_t i = 0; i < cols.size(); ++i)
        if (cols[i] == column) return static_cast<int>(i);
    return -1;
}

}  // namespace tavlo
