// Loading the preferences from the stored settings.

#include <gtest/gtest.h>

#include "support/store_fixture.h"
#include "text/app_preferences.h"
#include "text/number_format.h"
#include "text/tr.h"

namespace tavlo::test {
namespace {

void store(StoreFixture& s, const std::string& key, const std::optional<std::string>& value) {
    s.db().execute("DELETE FROM settings WHERE key = ?", {key});
    if (value) s.db().execute("INSERT INTO settings(key, value) VALUES (?, ?)", {key, *value});
}

TEST(AppPreferences, FreshStoreGivesTheDefaults) {
    StoreFixture s;
    AppPreferences p;
    p.load(s.store);
    EXPECT_EQ(p.currency, "$");
    EXPECT_EQ(p.language, "ar");
    EXPECT_EQ(p.lbpPerUsd, 89500);
    EXPECT_EQ(appTextDirection(p), TextDirection::rightToLeft);
}

TEST(AppPreferences, LoadReadsTheStoredSettings) {
    struct Case {
        std::optional<std::string> currency, language, rate;
        std::string expCurrency, expLanguage;
        double expRate;
    };
    const Case cases[] = {
        {"   ", std::nullopt, std::nullopt, "$", "ar", 89500},                  // blanks only
        {" ل.ل ", "en", "1500", " ل.ل ", "en", 1500},                          // kept untrimmed
        {"€", "EN", "\u0669\u0660\u066C\u0660\u0660\u0660", "€", "ar", 90000},  // ٩٠٬٠٠٠
        {std::nullopt, "fr", "abc", "$", "ar", 89500},
        {"$", "en", "0", "$", "en", 0},    // zero is used unchanged
        {"$", "ar", "-5", "$", "ar", -5},  // and so is a negative rate
        {"", "", "", "$", "ar", 89500},
    };
    for (const auto& c : cases) {
        StoreFixture s;
        store(s, "currency", c.currency);
        store(s, "language", c.language);
        store(s, "lbp_per_usd", c.rate);
        AppPreferences p;
        int told = 0;
        p.addListener([&] { ++told; });
        p.load(s.store);
        EXPECT_EQ(p.currency, c.expCurrency);
        EXPECT_EQ(p.language, c.expLanguage);
        EXPECT_EQ(p.lbpPerUsd, c.expRate);
        EXPECT_EQ(told, 0) << "loading does not notify";
    }
}

TEST(AppPreferences, TextFunctionsFollowTheLoadedValues) {
    StoreFixture s;
    store(s, "currency", "  ");
    store(s, "language", "en");
    AppPreferences p;
    p.load(s.store);
    EXPECT_EQ(money(5, p), "5 $");
    EXPECT_EQ(lbpMoney(1, p), "89,500 ل.ل");
    EXPECT_EQ(tr(p, "نعم", "Yes"), "Yes");
    EXPECT_EQ(appTextDirection(p), TextDirection::leftToRight);
}

}  // namespace
}  // namespace tavlo::test
