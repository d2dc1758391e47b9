// Display and field forms of numbers and money amounts.

#include "text/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "text/number_parse.h"

namespace tavlo {
namespace {

struct FormatCase {
    double value;
    const char* smart;  // with grouping commas
    const char* field;  // the same without grouping
};

// Expected texts worked out by hand from the rules: round the digits as
// written to two places, halves away from zero; drop trailing zeros, the
// bare point and the sign of a zero result.
const FormatCase kFormatCases[] = {
    // Examples of the display format.
    {12500, "12,500", "12500"},
    {2.10, "2.1", "2.1"},
    {3.456, "3.46", "3.46"},
    {1000000, "1,000,000", "1000000"},
    {-0.004, "0", "0"},
    {-12.5, "-12.5", "-12.5"},
    {12.50, "12.5", "12.5"},
    {-0.001, "0", "0"},
    {0.006, "0.01", "0.01"},
    {1.004, "1", "1"},
    // Halves decided on the written digits, not on the binary value just below.
    {2.675, "2.68", "2.68"},
    {1.005, "1.01", "1.01"},
    {0.005, "0.01", "0.01"},
    {0.125, "0.13", "0.13"},
    {0.0049, "0", "0"},
    {1.0049999, "1", "1"},
    // Away from zero for negatives too.
    {-1.005, "-1.01", "-1.01"},
    {-2.675, "-2.68", "-2.68"},
    {-0.005, "-0.01", "-0.01"},
    {-0.0049, "0", "0"},
    // Carries through nines into new integer digits and new groups.
    {0.995, "1", "1"},
    {9.995, "10", "10"},
    {999.995, "1,000", "1000"},
    {-999.995, "-1,000", "-1000"},
    {999999.995, "1,000,000", "1000000"},
    {0.994, "0.99", "0.99"},
    // Zero in both signs.
    {0.0, "0", "0"},
    {-0.0, "0", "0"},
    // Grouping of 1 to 7 integer digits.
    {1, "1", "1"},
    {12, "12", "12"},
    {123, "123", "123"},
    {1234, "1,234", "1234"},
    {12345, "12,345", "12345"},
    {123456, "123,456", "123456"},
    {1234567, "1,234,567", "1234567"},
    {-1234.5, "-1,234.5", "-1234.5"},
    {1234567.891, "1,234,567.89", "1234567.89"},
    {123456789012.345, "123,456,789,012.35", "123456789012.35"},
    // Trailing zeros and sums that are not exact in binary.
    {7.0, "7", "7"},
    {1.50, "1.5", "1.5"},
    {0.1 + 0.2, "0.3", "0.3"},
    // Very large and very small magnitudes, never in scientific notation.
    {1e20, "100,000,000,000,000,000,000", "100000000000000000000"},
    {1e23, "100,000,000,000,000,000,000,000", "100000000000000000000000"},
    {9007199254740992.0, "9,007,199,254,740,992", "9007199254740992"},
    {-1e20, "-100,000,000,000,000,000,000", "-100000000000000000000"},
    {1e-9, "0", "0"},
    {-1e-9, "0", "0"},
    {std::numeric_limits<double>::denorm_min(), "0", "0"},
    // Values that are not numbers.
    {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
    {std::numeric_limits<double>::infinity(), "∞", "∞"},
    {-std::numeric_limits<double>::infinity(), "-∞", "-∞"},
};

TEST(NumberFormatTest, SmartNumberAndFieldNumber) {
    for (const FormatCase& c : kFormatCases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value);
        EXPECT_EQ(smartNumber(c.value), c.smart);
        EXPECT_EQ(fieldNumber(c.value), c.field);
    }
}

TEST(NumberFormatTest, LargestDoubleIsWrittenInFull) {
    const std::string text = fieldNumber(std::numeric_limits<double>::max());
    ASSERT_EQ(text.size(), 309u);  // 1.797…e308 has 309 integer digits
    EXPECT_EQ(text.substr(0, 17), "17976931348623157");
    EXPECT_EQ(text.find_first_not_of('0', 17), std::string::npos);
    // Grouped: 103 groups of three, 102 commas.
    EXPECT_EQ(smartNumber(std::numeric_limits<double>::max()).size(), 309u + 102u);
}

TEST(NumberFormatTest, MoneyWritesTheCurrencyAfterTheAmount) {
    AppPreferences prefs;  // default currency "$"
    EXPECT_EQ(money(12500, prefs), "12,500 $");
    EXPECT_EQ(money(5, prefs), "5 $");
    EXPECT_EQ(money(-0.001, prefs), "0 $");
    EXPECT_EQ(money(-2.675, prefs), "-2.68 $");
    prefs.currency = "ر.س";
    EXPECT_EQ(money(1234.5, prefs), "1,234.5 ر.س");
    prefs.currency = " € ";  // used exactly as stored
    EXPECT_EQ(money(3, prefs), "3  € ");
}

TEST(NumberFormatTest, LbpMoneyConvertsAtThePreferencesRate) {
    AppPreferences prefs;  // default 89500 pounds per unit
    EXPECT_EQ(lbpMoney(1, prefs), "89,500 ل.ل");
    EXPECT_EQ(lbpMoney(2.5, prefs), "223,750 ل.ل");
    EXPECT_EQ(lbpMoney(0.01, prefs), "895 ل.ل");
    EXPECT_EQ(lbpMoney(-1, prefs), "-89,500 ل.ل");
    EXPECT_EQ(lbpMoney(0, prefs), "0 ل.ل");
    prefs.lbpPerUsd = 90000;
    EXPECT_EQ(lbpMoney(12.5, prefs), "1,125,000 ل.ل");
    prefs.currency = "€";  // the main currency plays no part
    EXPECT_EQ(lbpMoney(1, prefs), "90,000 ل.ل");
}

// A number put into an entry field and read back unchanged gives the number
// rounded to two places.
TEST(NumberFormatTest, FieldNumberReadsBackAsTheRoundedValue) {
    struct RoundTrip {
        double value;
        double readBack;
    };
    const RoundTrip cases[] = {
        {12500, 12500},       {12.5, 12.5},           {3.456, 3.46},
        {2.675, 2.68},        {-1.005, -1.01},        {1234567.891, 1234567.89},
        {-0.004, 0},          {0.1 + 0.2, 0.3},       {99.999, 100},
        {1e20, 1e20},         {89500, 89500},         {-12345.678, -12345.68},
        {0.006, 0.01},        {1e-9, 0},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value);
        const std::optional<double> back = parseNumber(fieldNumber(c.value));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c.readBack);
    }
}

// The display form is not for entry fields: its grouping comma reads back as
// a decimal point.
TEST(NumberFormatTest, SmartNumberDoesNotReadBack) {
    EXPECT_EQ(parseNumber(smartNumber(12500)), 12.5);
    EXPECT_EQ(parseNumber(smartNumber(1234567)), std::nullopt);  // two points
}

}  // namespace
}  // namespace tavlo
