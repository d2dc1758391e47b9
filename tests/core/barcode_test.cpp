// Normalising scanned and typed barcodes.

#include "text/barcode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavlo {
namespace {

struct BarcodeCase {
    std::string input;
    std::string expected;
};

const BarcodeCase kCases[] = {
    // A right-to-left mark, a blank, Arabic-Indic 1 2 3, a blank, Extended
    // Arabic-Indic 4 5 and a trailing blank.
    {"\u200F \u0661\u0662\u0663 \u06F4\u06F5 ", "12345"},
    {"AB-12", "AB-12"},
    {"", ""},
    {"abcXYZ", "abcXYZ"},
    {"\u0660\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669", "0123456789"},
    {"\u06F0\u06F1\u06F2\u06F3\u06F4\u06F5\u06F6\u06F7\u06F8\u06F9", "0123456789"},
    {"\u0645\u0646\u062A\u062C\u0661", "\u0645\u0646\u062A\u062C1"},  // Arabic letters stay
    // Neighbours of the digit ranges are not digits.
    {"\u065F\u066A\u06EF\u06FA", "\u065F\u066A\u06EF\u06FA"},
    // Not white space: zero-width space and joiner, and the Arabic separators.
    {"1\u200B2\u200D3", "1\u200B2\u200D3"},
    {"1\u066B2\u066C3", "1\u066B2\u066C3"},
    // A character outside the basic plane is one character and is kept.
    {"\U0001F6007", "\U0001F6007"},
    // Malformed UTF-8 bytes are copied as they are; valid ones around them
    // are still normalised.
    {"A\xff B", "A\xff" "B"},
    {"\xd9", "\xd9"},                          // truncated Arabic-Indic digit
    {"\xd9\xa1\xd9", "1\xd9"},
    {"\xc0\xa0", "\xc0\xa0"},                  // overlong form of a space is not a space
    {"\xed\xa0\x80", "\xed\xa0\x80"},          // encoded surrogate
    {"\x80\x81\xa1", "\x80\x81\xa1"},          // stray continuation bytes
};

TEST(BarcodeTest, NormalisesDigitsAndDropsSpacing) {
    for (const BarcodeCase& c : kCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalizeBarcode(c.input), c.expected);
    }
}

TEST(BarcodeTest, DropsEveryWhiteSpaceAndDirectionMark) {
    const char* const dropped[] = {
        " ",      "\t",     "\n",     "\v",     "\f",     "\r",     "\u0085",
        "\u00A0", "\u1680", "\u2000", "\u2001", "\u2005", "\u2009", "\u200A",
        "\u2028", "\u2029", "\u202F", "\u205F", "\u3000", "\uFEFF", "\u200E",
        "\u200F", "\u061C",
    };
    for (const char* mark : dropped) {
        SCOPED_TRACE(testing::Message() << "between 1 and 2: " << testing::PrintToString(mark));
        EXPECT_EQ(normalizeBarcode(std::string("1") + mark + "2" + mark), "12");
    }
}

TEST(BarcodeTest, NoBarcodeIsEmpty) {
    EXPECT_EQ(normalizeBarcode(std::optional<std::string>()), "");
    EXPECT_EQ(normalizeBarcode(std::optional<std::string>("")), "");
    EXPECT_EQ(normalizeBarcode(std::optional<std::string>(" \u0661-\u06F2 ")), "1-2");
}

TEST(BarcodeTest, EmbeddedNulIsCopied) {
    const std::string withNul("1\0" "2", 3);
    EXPECT_EQ(normalizeBarcode(withNul), withNul);
}

}  // namespace
}  // namespace tavlo
