// The Arabic/English text choice and the layout direction.

#include "text/tr.h"

#include <gtest/gtest.h>

namespace tavlo {
namespace {

// One row of the language table: the stored language text and whether it should count as English
// for both the text choice and the layout direction.
struct LanguageCase {
    const char* language;
    bool english;  // only the exact value "en" selects English
};

// Besides "en" and "ar", the rows try other letter cases, the empty text, another language and
// surrounding spaces. Each of these falls back to Arabic, so the match is neither case-folded nor
// trimmed.
const LanguageCase kLanguages[] = {
    {"en", true},  {"ar", false}, {"EN", false}, {"En", false},
    {"", false},   {"fr", false}, {"en ", false}, {" en", false},
};

TEST(TrTest, EnglishOnlyForExactlyEn) {
    for (const LanguageCase& c : kLanguages) {
        // Names the failing row in the output, because every row runs inside this one test.
        SCOPED_TRACE(testing::Message() << "language '" << c.language << "'");
        AppPreferences prefs;
        prefs.language = c.language;
        // tr returns its second argument for English and its first otherwise. The same row also
        // decides the direction, so text and layout always agree.
        EXPECT_EQ(tr(prefs, "\u062D\u0641\u0638", "Save"), c.english ? "Save" : "\u062D\u0641\u0638");
        EXPECT_EQ(appTextDirection(prefs),
                  c.english ? TextDirection::leftToRight : TextDirection::rightToLeft);
    }
}

TEST(TrTest, DefaultsAreArabicRightToLeft) {
    // A default-constructed preferences object has no language set and must give Arabic, right to
    // left.
    const AppPreferences prefs;
    EXPECT_EQ(tr(prefs, "\u0646\u0639\u0645", "Yes"), "\u0646\u0639\u0645");
    EXPECT_EQ(appTextDirection(prefs), TextDirection::rightToLeft);
}

TEST(TrTest, TextsArePassedThroughUnchanged) {
    AppPreferences prefs;
    prefs.language = "en";
    // An empty text is returned as given, not replaced by the other language's text. Placeholders
    // such as %1 and outer spaces are left alone.
    EXPECT_EQ(tr(prefs, "\u0646\u0639\u0645", ""), "");
    EXPECT_EQ(tr(prefs, "", " Total: %1 "), " Total: %1 ");
}

}  // namespace
}  // namespace tavlo
