#include "text/number_format.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace tavlo {
namespace {

// Rounds |value| to two fraction digits on the decimal digits a person would
// read for the double (its shortest round-trip text), so 2.675 gives 2.68
// and 1.005 gives 1.01 even though the nearest binary values lie just below,
// and 1e23 is written 1 followed by 23 zeros rather than the binary value's
// exact digits. Returns the integer digits and at most two fraction digits,
// trailing zeros dropped.
void roundedDigits(double value, std::string& whole, std::string& fraction) {
    // Shortest round-trip significant digits as "d.ddde±x" (at most 17
    // digits and a three-digit exponent).
    char buf[32];
    const auto result = std::to_chars(buf, buf + sizeof buf, std::fabs(value),
                                      std::chars_format::scientific);
    const std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.') digits += c;
    int exponent = 0;
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);

    // Place the decimal point: the first digit stands for 10^exponent.
    const long pointAt = 1L + exponent;  // number of integer digits
    const auto count = static_cast<long>(digits.size());
    if (pointAt <= 0) {
        whole.assign(1, '0');
        fraction = std::string(static_cast<std::size_t>(-pointAt), '0') + digits;
    } else if (pointAt >= count) {
        whole = digits + std::string(static_cast<std::size_t>(pointAt - count), '0');
        fraction.clear();
    } else {
        whole = digits.substr(0, static_cast<std::size_t>(pointAt));
        fraction = digits.substr(static_cast<std::size_t>(pointAt));
    }

    // The third fraction digit decides: 5 or more means at least half a
    // hundredth is left over, which rounds the magnitude up (away from zero).
    const bool roundUp = fraction.size() > 2 && fraction[2] >= '5';
    fraction.resize(2, '0');
    if (roundUp) {
        // Add one hundredth, carrying through nines (9.995 → 10.00).
        std::string hundredths = whole + fraction;
        std::size_t i = hundredths.size();
        while (i > 0 && hundredths[i - 1] == '9') hundredths[--i] = '0';
        if (i == 0)
            hundredths.insert(hundredths.begin(), '1');
        else
            ++hundredths[i - 1];
        whole = hundredths.substr(0, hundredths.size() - 2);
        fraction = hundredths.substr(hundredths.size() - 2);
    }
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
}

// Inserts "," between groups of three integer digits, counted from the right.
std::string grouped(const std::string& whole) {
    std::string out;
    out.reserve(whole.size() + whole.size() / 3);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
        out += whole[i];
    }
    return out;
}

std::string formatNumber(double value, bool withGrouping) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-∞" : "∞";

    std::string whole;
    std::string fraction;
    roundedDigits(value, whole, fraction);

    // A negative value that rounds to zero (and -0 itself) shows as "0".
    const bool isZero = whole == "0" && fraction.empty();
    std::string out = std::signbit(value) && !isZero ? "-" : "";
    out += withGrouping ? grouped(whole) : whole;
    if (!fraction.empty()) out += '.' + fraction;
    return out;
}

}  // namespace

std::string smartNumber(double value) { return formatNumber(value, true); }

std::string fieldNumber(double value) { return formatNumber(value, false); }

std::string money(double amount, const AppPreferences& prefs) {
    return smartNumber(amount) + " " + prefs.currency;
}

std::string lbpMoney(double amount, const AppPreferences& prefs) {
    return smartNumber(amount * prefs.lbpPerUsd) + " ل.ل";
}

}  // namespace tavlo
