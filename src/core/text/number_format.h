#pragma once
// How numbers and money amounts are shown. Western digits always, at most two
// fraction digits rounded half away from zero, trailing fraction zeros
// dropped, never "-0" and never scientific notation. NaN shows as "NaN",
// infinities as "∞" and "-∞".

#include <string>

#include "text/app_preferences.h"

namespace tavlo {

// Display form with "," between groups of three digits: 12500 → "12,500",
// 2.10 → "2.1", 3.456 → "3.46", -0.004 → "0".
std::string smartNumber(double value);

// The form put into an entry field for editing: as smartNumber without the
// grouping commas (12500 → "12500"), so parseNumber reads it back unchanged.
std::string fieldNumber(double value);

// smartNumber(amount) + " " + the main currency, e.g. "12,500 $".
std::string money(double amount, const AppPreferences& prefs);

// The amount converted to Lebanese pounds at the preferences' rate, shown
// as smartNumber + " ل.ل". With the default rate 1 becomes "89,500 ل.ل".
std::string lbpMoney(double amount, const AppPreferences& prefs);

}  // namespace tavlo
