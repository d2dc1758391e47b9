/*
 * Formats time points as ISO-8601 text to the microsecond, in UTC or local time, and hands out
 * strictly increasing millisecond references under a mutex.
 */
#include "util/clock.h"

#include <cstdio>
#include <ctime>

namespace tavlo {
namespace {

std::string isoText(TimePoint t, bool utc) {
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
    std::int64_t secs = us / 1000000;
    std::int64_t frac = us % 1000000;
    // % keeps the dividend's sign, so instants before the epoch are floored here: -1 µs becomes
    // second -1 with fraction 999999.
    if (frac < 0) {
        frac += 1000000;
        secs -= 1;
    }
    const std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    if (utc)
        gmtime_r(&tt, &tm);
    else
        localtime_r(&tt, &tm);
    char buf[48];
    const int ms = static_cast<int>(frac / 1000);
    const int rest = static_cast<int>(frac % 1000);
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    // The extra digits are added only when nonzero: a fraction of 345678 µs gives ".345678", one
    // of 345000 µs gives ".345".
    if (rest != 0) n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "%03d", rest);
    std::string out(buf, static_cast<std::size_t>(n));
    if (utc) out += 'Z';
    return out;
}

}  // namespace

std::string localIsoText(TimePoint t) { return isoText(t, false); }
std::string utcIsoText(TimePoint t) { return isoText(t, true); }

std::int64_t Clock::referenceMillis() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(now().time_since_epoch()).count();
    std::lock_guard lock(refMutex_);
    // When the clock reads the same or an earlier millisecond, the last reference plus one is
    // used, so references keep increasing even if system time steps back.
    lastRef_ = ms > lastRef_ ? ms : lastRef_ + 1;
    return lastRef_;
}

}  // namespace tavlo
