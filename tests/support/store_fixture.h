#pragma once
// A fresh store in a temporary folder, with a clock the test controls.

#include <chrono>
#include <memory>

#include "store/app_database.h"
#include "support/temp_env.h"
#include "util/clock.h"

namespace tavlo::test {

// 2025-03-14T09:26:53.589793 UTC as a fixed starting time.
TimePoint fixedTime();

struct StoreFixture {
    StoreFixture() : clock(fixedTime()), store(StoreLocation::exactly(dir.path()), clock) {}

    Database& db() { return store.database(); }

    TempDir dir;
    ManualClock clock;
    AppDatabase store;
};

}  // namespace tavlo::test
