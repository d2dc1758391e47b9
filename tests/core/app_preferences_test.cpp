// Loading the preferences from the stored settings.

#include <gtest/gtest.h>

#include <limits>

#include "support/store_fixture.h"
#include "text/app_preferences.h"
#include "text/number_format.h"
#include "text/tr.h"

namespace tavlo::test {
namespace {

// Replaces the setting: nullopt leaves it absent, and any string, even an empty one, is stored as
// given.
void store(StoreFixture& s, const std::string& key, const std::optional<std::string>& value) {
    s.db().execute("DELETE FROM settings WHERE key = ?", {key});
    if (value) s.db().execute("INSERT INTO settings(key, value) VALUES (?, ?)", {key, *value});
}

TEST(AppPreferences, FreshStoreGivesTheDefaults) {
    StoreFixture s;
    AppPreferences p;
    // A fresh store's settings load as these defaults, and the Arabic language gives right-to-left
    // text.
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
    // A blank or missing currency falls back to $, while other currency text is kept untrimmed.
    // Only exact "ar" and "en" are kept as the language, anything else becomes ar. The rate
    // accepts Arabic-Indic digits and separator and keeps zero or negative values; text that does
    // not parse falls back to 89500.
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
        // The listener is added before load and counts its calls; load must not call it.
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
    // A blank currency loads as $, which money places after the number.
    store(s, "currency", "  ");
    store(s, "language", "en");
    AppPreferences p;
    p.load(s.store);
    EXPECT_EQ(money(5, p), "5 $");
    // One dollar at the default rate, grouped with a comma.
    EXPECT_EQ(lbpMoney(1, p), "89,500 ل.ل");
    EXPECT_EQ(tr(p, "نعم", "Yes"), "Yes");
    EXPECT_EQ(appTextDirection(p), TextDirection::leftToRight);
}

}  // namespace
}  // namespace tavlo::test

namespace tavlo::test {
namespace {

TEST(AppPreferences, UpdateStoresNormalisesAndNotifies) {
    struct Case {
        std::string currency, language;
        double rate;
        std::string expLanguage, storedRate;
        double expRate;
    };
    // Unlike load, update rejects zero, negative, NaN and infinite rates, falling back to 89500.
    // Language is normalised as in load, while currency is stored exactly as given, spaces
    // included. The stored rate text always has a decimal part, so 90000 is stored as 90000.0.
    const Case cases[] = {
        {"ل.ل", "en", 0, "en", "89500.0", 89500},
        {" € ", "EN", 90000, "ar", "90000.0", 90000},
        {"$", "fr", -3, "ar", "89500.0", 89500},
        {"$", "ar", 89750.5, "ar", "89750.5", 89750.5},
        {"$", "en", std::numeric_limits<double>::quiet_NaN(), "en", "89500.0", 89500},
        {"$", "en", std::numeric_limits<double>::infinity(), "en", "89500.0", 89500},
    };
    for (const auto& c : cases) {
        StoreFixture s;
        AppPreferences p;
        p.load(s.store);
        int told = 0;
        std::string languageSeen;
        p.addListener([&] {
            ++told;
            // Reading p inside the listener shows the new values are in place before listeners
            // run.
            languageSeen = p.language;
        });
        p.update(s.store, c.currency, c.language, c.rate);
        EXPECT_EQ(told, 1);
        EXPECT_EQ(languageSeen, c.expLanguage) << "listeners see the new values";
        EXPECT_EQ(p.currency, c.currency);
        EXPECT_EQ(p.lbpPerUsd, c.expRate);
        EXPECT_EQ(s.store.setting("currency"), c.currency);
        EXPECT_EQ(s.store.setting("language"), c.expLanguage);
        EXPECT_EQ(s.store.setting("lbp_per_usd"), c.storedRate);
        // currency and lbp_per_usd travel; language does not.
        std::vector<std::string> queued;
        // Ordered by id, so currency must be queued before lbp_per_usd.
        for (const auto& r : s.db().query("SELECT entity_uuid FROM sync_outbox ORDER BY id"))
            queued.push_back(r["entity_uuid"].toText());
        EXPECT_EQ(queued, (std::vector<std::string>{AppDatabase::_settingSyncUuid("currency"),
                                                    AppDatabase::_settingSyncUuid("lbp_per_usd")}));
        // What was stored loads back as the same preferences.
        AppPreferences again;
        again.load(s.store);
        EXPECT_EQ(again.language, c.expLanguage);
        EXPECT_EQ(again.lbpPerUsd, c.expRate);
    }
}

TEST(AppPreferences, RemovedListenerIsNotTold) {
    StoreFixture s;
    AppPreferences p;
    int a = 0, b = 0;
    // addListener returns the handle that removeListener takes.
    const int ha = p.addListener([&] { ++a; });
    p.addListener([&] { ++b; });
    p.removeListener(ha);
    // A rate of 1 is valid, so this update notifies; only the remaining listener counts it.
    p.update(s.store, "$", "en", 1);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
}

}  // namespace
}  // namespace tavlo::test
