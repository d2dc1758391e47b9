#pragma once
// The composition root's services: exactly one of each for the whole run,
// handed to every screen (no globals).

#include "store/app_database.h"
#include "text/app_preferences.h"
#include "util/clock.h"

namespace tavlo::ui {

struct AppContext {
    explicit AppContext(StoreLocation location) : db(std::move(location), clock) {}

    SystemClock clock;
    AppDatabase db;
    AppPreferences preferences;
};

}  // namespace tavlo::ui
