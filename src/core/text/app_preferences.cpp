/*
 * Holds the interface preferences in public fields, fills them from stored settings, writes them
 * back on update and then calls registered callbacks, which get a handle each for later removal.
 */
#include "text/app_preferences.h"

#include <algorithm>
#include <cmath>

#include "store/app_database.h"
#include "text/number_parse.h"
#include "text/utf8.h"
#include "util/json.h"

namespace tavlo {

void AppPreferences::load(AppDatabase& db) {
    const std::string storedCurrency = db.setting("currency");
    // A blank or whitespace-only stored currency falls back to "$"; otherwise the stored text is
    // kept untrimmed.
    currency = trimWhiteSpace(storedCurrency).empty() ? "$" : storedCurrency;
    language = db.setting("language") == "en" ? "en" : "ar";
    lbpPerUsd = parseNumber(db.setting("lbp_per_usd")).value_or(kDefaultLbpPerUsd);
}

void AppPreferences::update(AppDatabase& db, const std::string& newCurrency, const std::string& newLanguage,
                            double newLbpPerUsd) {
    currency = newCurrency;
    language = newLanguage == "en" ? "en" : "ar";
    // Example: 0, -5, NaN or infinity all become 89500.
    lbpPerUsd = std::isfinite(newLbpPerUsd) && newLbpPerUsd > 0 ? newLbpPerUsd : kDefaultLbpPerUsd;
    db.setSetting("currency", currency);
    db.setSetting("language", language);
    db.setSetting("lbp_per_usd", formatJsonDouble(lbpPerUsd));
    notifyListeners();
}

int AppPreferences::addListener(Listener l) {
    const int handle = nextHandle_++;
    listeners_.emplace_back(handle, std::move(l));
    return handle;
}

void AppPreferences::removeListener(int handle) {
    // Handles only grow, so none is reused; removing an unknown handle does nothing.
    std::erase_if(listeners_, [handle](const auto& p) { return p.first == handle; });
}

void AppPreferences::notifyListeners() {
    const auto copy = listeners_;  // a listener may remove itself
    for (const auto& [handle, l] : copy) l();
}

}  // namespace tavlo
