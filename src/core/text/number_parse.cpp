#include "text/number_parse.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include "text/utf8.h"

namespace tavlo {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The keyboard-tolerant rewrite: Arabic-Indic digits to Western, U+066C and
// spaces removed, U+066B and "," to ".". Other characters are kept as they
// are; the grammar check rejects them afterwards.
std::string westernForm(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char ch = decodeUtf8(text, pos);
        const char32_t c = ch.valid ? ch.codePoint : 0;
        if (c >= 0x0660 && c <= 0x0669)
            out += static_cast<char>('0' + (c - 0x0660));
        else if (c == 0x066B || c == U',')
            out += '.';
        else if (c != 0x066C && c != U' ')
            out.append(text.substr(pos, ch.length));
        pos += ch.length;
    }
    return out;
}

// Whether `s` is exactly [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
bool isDecimalNumber(std::string_view s) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < s.size() && isDigit(s[i])) ++i;
        return i - start;
    };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t mantissaDigits = digits();
    if (i < s.size() && s[i] == '.') {
        ++i;
        mantissaDigits += digits();
    }
    if (mantissaDigits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == s.size();
}

// Whether a number too large or too small for a double overflows (rather
// than underflows): its leading significant digit sits at a positive power
// of ten. Only consulted when the conversion reports out of range, which for
// a well-formed, non-zero number means a power far beyond ±300.
bool overflows(std::string_view s) {
    const std::size_t ePos = s.find_first_of("eE");
    const std::string_view mantissa = s.substr(0, ePos);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t lead = mantissa.find_first_of("123456789");
    if (lead == std::string_view::npos) return false;  // zero never overflows
    long long power = lead < point ? static_cast<long long>(point - lead - 1)
                                   : -static_cast<long long>(lead - point);
    long long exponent = 0;
    if (ePos != std::string_view::npos) {
        std::size_t i = ePos + 1;
        const bool negative = s[i] == '-';
        if (s[i] == '+' || s[i] == '-') ++i;
        // Saturate: an exponent of a billion is already far out of range.
        for (; i < s.size(); ++i) exponent = std::min(exponent * 10 + (s[i] - '0'), 1000000000LL);
        if (negative) exponent = -exponent;
    }
    return power + exponent > 0;
}

}  // namespace

std::optional<double> parseNumber(std::string_view utf8) {
    const std::string s = westernForm(trimWhiteSpace(utf8));
    if (!isDecimalNumber(s)) return std::nullopt;

    // std::from_chars reads the C locale's format regardless of the process
    // locale, but takes no leading "+".
    const bool plus = s.front() == '+';
    const char* first = s.data() + (plus ? 1 : 0);
    const char* last = s.data() + s.size();
    double value = 0;
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Beyond the range of a double: the nearest double is ±infinity for
        // huge numbers and ±0 for tiny ones.
        const bool negative = s.front() == '-';
        const double magnitude = overflows(s) ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -magnitude : magnitude;
    }
    if (result.ec != std::errc{} || result.ptr != last) return std::nullopt;
    return value;
}

}  // namespace tavlo
