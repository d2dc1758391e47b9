// Reading numbers typed on Arabic or Latin keyboards.

#include "text/number_parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace tavlo {
namespace {

struct AcceptCase {
    const char* text;
    double value;
};

const AcceptCase kAccepted[] = {
    // Arabic-Indic digits with the Arabic decimal separator: 123.5
    {"\u0661\u0662\u0663\u066B\u0665", 123.5},
    // A comma is a decimal point.
    {"12,5", 12.5},
    {"-2,5", -2.5},
    // Spaces between digit groups are removed.
    {"1 250", 1250},
    {"12 345,67", 12345.67},
    {"- 1", -1},
    // Arabic-Indic digits with the Arabic thousands separator: 1250, 90000.
    {"\u0661\u066C\u0662\u0665\u0660", 1250},
    {"\u0669\u0660\u066C\u0660\u0660\u0660", 90000},
    {"\u0660\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669", 123456789},
    {"1\u06623", 123},  // mixed keyboards
    // Trimmed: blanks, tabs, line breaks, Unicode spaces, byte-order mark.
    {" 3 ", 3},
    {"\t42\r\n", 42},
    {"\u00A07\u3000", 7},
    {"\uFEFF\u20038\u2029", 8},
    {"\u0085 9 \u202F", 9},
    // A standard decimal number: sign, fraction forms, exponent.
    {"0", 0},
    {"007", 7},
    {"+7", 7},
    {"-12.5", -12.5},
    {".5", 0.5},
    {"-.5", -0.5},
    {"5.", 5},
    {"1e3", 1000},
    {"1E-2", 0.01},
    {"-1.5e+2", -150},
    {"2,5e1", 25},
    {"\u0661e\u0662", 100},
    {"89500.0", 89500},
    // Beyond a double's range: the nearest double.
    {"1e400", std::numeric_limits<double>::infinity()},
    {"-1e400", -std::numeric_limits<double>::infinity()},
    {"0.0000001e-400", 0},
    {"1e-400", 0},
    {"0e999999999999999999999", 0},
};

TEST(NumberParseTest, AcceptsTypedNumbers) {
    for (const AcceptCase& c : kAccepted) {
        SCOPED_TRACE(c.text);
        const std::optional<double> got = parseNumber(c.text);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.value);
    }
}

TEST(NumberParseTest, NegativeZeroAndTinyNegativesKeepTheirSign) {
    const std::optional<double> zero = parseNumber("-0");
    ASSERT_TRUE(zero.has_value());
    EXPECT_TRUE(std::signbit(*zero));
    const std::optional<double> tiny = parseNumber("-1e-400");
    ASSERT_TRUE(tiny.has_value());
    EXPECT_EQ(*tiny, 0.0);
    EXPECT_TRUE(std::signbit(*tiny));
}

TEST(NumberParseTest, RejectsWhatIsNotANumber) {
    const char* const rejected[] = {
        "1,250.5",                 // two decimal points once the comma is read as one
        "1.2.3",
        "",
        "   ",
        "\u00A0\t",
        "abc",
        "12a",
        "1e",
        "1e+",
        "e5",
        ".",
        "-",
        "+",
        "--1",
        "+-1",
        "1-",
        "0x10",
        "inf",
        "-inf",
        "nan",
        "Infinity",
        "1_000",
        "1'000",
        "\u06F1\u06F2",            // Extended Arabic-Indic digits are not converted
        "1\t2",                    // only U+0020 is removed inside the text
        "1\u00A0250",
        "\u0661\u0662\u200F",      // a direction mark is not white space
        "\u0661\u066B\u066B\u0665",
        "\xff",                    // invalid UTF-8
        "1\xd9",
    };
    for (const char* text : rejected) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseNumber(text), std::nullopt);
    }
}

TEST(NumberParseTest, EmbeddedNulIsNotIgnored) {
    using namespace std::string_view_literals;
    EXPECT_EQ(parseNumber("1\0"sv), std::nullopt);
    EXPECT_EQ(parseNumber("1"sv), 1.0);
}

}  // namespace
}  // namespace tavlo
