#pragma once
// When an operation the cloud rejected is pushed again.

#include <chrono>
#include <string>

#include "util/clock.h"

namespace tavlo {

// The delay before attempt n (n >= 1): 1, 2, 5, 15, 30 minutes, then 60
// minutes for the sixth attempt and every later one.
std::chrono::minutes retryDelay(int attempt);

// next_attempt_at for a row whose attempts count has just become `attempt`:
// the UTC text of now plus the delay.
std::string nextAttemptAt(TimePoint now, int attempt);

}  // namespace tavlo
