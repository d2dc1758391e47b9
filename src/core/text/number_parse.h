#pragma once
// Reads numbers as shop staff type them on Arabic or Latin keyboards.

#include <optional>
#include <string_view>

namespace tavlo {

// Trims white space, turns Arabic-Indic digits (U+0660–U+0669) into Western
// ones, drops the Arabic thousands separator U+066C, reads the Arabic decimal
// separator U+066B and "," as ".", drops spaces, then reads what is left as a
// plain decimal number: optional sign, digits with an optional fraction
// (".5" and "5." included), optional exponent. Anything else — empty text,
// two decimal points ("1,250.5"), hex, "inf", "nan", Extended Arabic-Indic
// digits — gives none. Never throws; independent of the C locale.
std::optional<double> parseNumber(std::string_view utf8);

}  // namespace tavlo
