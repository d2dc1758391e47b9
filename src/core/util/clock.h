#pragma once
// Time as postings see it. An operation takes its timestamp once from the
// Clock: local ISO-8601 text for business rows, UTC text ending in Z for sync
// bookkeeping, and epoch milliseconds for references.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace tavlo {

using TimePoint = std::chrono::system_clock::time_point;

// "YYYY-MM-DDTHH:MM:SS.mmm", plus three more microsecond digits when they are
// not zero. Local time, no zone designator.
std::string localIsoText(TimePoint t);
// The same form in UTC, ending in "Z".
std::string utcIsoText(TimePoint t);

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() = 0;

    std::string localNow() { return localIsoText(now()); }
    std::string utcNow() { return utcIsoText(now()); }

    // Epoch milliseconds for references (payment and return numbers). Never
    // returns the same or an earlier value twice in the life of this clock, so
    // two postings in one millisecond still get distinct references.
    std::int64_t referenceMillis();

private:
    std::mutex refMutex_;
    std::int64_t lastRef_ = 0;
};

class SystemClock : public Clock {
public:
    TimePoint now() override { return std::chrono::system_clock::now(); }
};

// A clock that tests set and move by hand.
class ManualClock : public Clock {
public:
    explicit ManualClock(TimePoint t) : t_(t) {}
    TimePoint now() override { return t_; }
    void set(TimePoint t) { t_ = t; }
    void advance(std::chrono::microseconds d) { t_ += d; }

private:
    TimePoint t_;
};

}  // namespace tavlo
