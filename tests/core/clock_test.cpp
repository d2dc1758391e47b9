// Timestamps in the three forms postings use, and references that never repeat.

#include <gtest/gtest.h>

#include <set>

#include "support/store_fixture.h"
#include "support/temp_env.h"
#include "util/clock.h"

namespace tavlo::test {
namespace {

using namespace std::chrono;

// Builds a time point from microseconds since the epoch, converted to the system clock's own tick.
TimePoint at(long long micros) { return TimePoint(duration_cast<system_clock::duration>(microseconds(micros))); }

TEST(Clock, IsoTexts) {
    ScopedEnv tz("TZ", "XYZ-2");  // two hours east of UTC, no daylight saving
    // tzset makes the C library read TZ again, so local times use the two-hour offset.
    tzset();
    struct Case {
        long long micros;
        const char* local;
        const char* utc;
    };
    // Six fraction digits are written when the time is not a whole millisecond and three
    // otherwise. The last two cases cross a year boundary and the epoch under the offset.
    const Case cases[] = {
        {1741944413589793LL, "2025-03-14T11:26:53.589793", "2025-03-14T09:26:53.589793Z"},
        {1741944413589000LL, "2025-03-14T11:26:53.589", "2025-03-14T09:26:53.589Z"},
        {1741944413000000LL, "2025-03-14T11:26:53.000", "2025-03-14T09:26:53.000Z"},
        {1735689599999999LL, "2025-01-01T01:59:59.999999", "2024-12-31T23:59:59.999999Z"},
        {1000LL, "1970-01-01T02:00:00.001", "1970-01-01T00:00:00.001Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(localIsoText(at(c.micros)), c.local);
        EXPECT_EQ(utcIsoText(at(c.micros)), c.utc);
    }
    // Puts the process default back, so later tests do not inherit the offset.
    unsetenv("TZ");
    tzset();
}

// referenceMillis starts at the clock's own millisecond and rises with every call, even while the
// clock stands still or steps back. Once the clock passes the last reference, it returns the
// clock's time again.
TEST(Clock, ReferencesNeverRepeatWithinTheSameMillisecond) {
    ManualClock clock(fixedTime());
    std::set<std::int64_t> seen;
    std::int64_t last = 0;
    for (int i = 0; i < 100; ++i) {
        const auto r = clock.referenceMillis();
        EXPECT_GT(r, last);
        last = r;
        seen.insert(r);
    }
    EXPECT_EQ(*seen.begin(), 1741944413589LL);
    clock.set(fixedTime() - seconds(10));  // the wall clock steps back
    EXPECT_GT(clock.referenceMillis(), last);
    clock.set(fixedTime() + hours(1));
    EXPECT_EQ(clock.referenceMillis(), 1741944413589LL + 3600000);
}

}  // namespace
}  // namespace tavlo::test
