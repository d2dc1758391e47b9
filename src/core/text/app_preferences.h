#pragma once
// The three preferences the interface needs at once: main currency, language
// and the Lebanese-pound rate. The composition root owns one instance and
// hands it to whatever formats text.

#include <functional>
#include <string>
#include <vector>

namespace tavlo {

class AppDatabase;

class AppPreferences {
public:
    static constexpr double kDefaultLbpPerUsd = 89500;

    std::string currency = "$";
    std::string language = "ar";  // "ar" or "en"
    double lbpPerUsd = kDefaultLbpPerUsd;

    bool isEnglish() const { return language == "en"; }

    // Reads the settings "currency", "language" and "lbp_per_usd" into the
    // fields. Listeners are not told.
    void load(AppDatabase& db);

    // Sets the three fields, stores them as the settings "currency",
    // "language" and "lbp_per_usd" (the first and last travel to the cloud),
    // then tells the listeners. A language other than "en" becomes "ar"; a
    // rate that is not a positive finite number becomes the default.
    void update(AppDatabase& db, const std::string& newCurrency, const std::string& newLanguage, double newLbpPerUsd);

    using Listener = std::function<void()>;
    // Registers a listener told after every update; returns its handle.
    int addListener(Listener l);
    void removeListener(int handle);

protected:
    void notifyListeners();

private:
    std::vector<std::pair<int, Listener>> listeners_;
    int nextHandle_ = 1;
};

}  // namespace tavlo
