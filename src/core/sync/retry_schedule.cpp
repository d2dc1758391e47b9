/*
 * Maps an attempt count to a fixed back-off and turns it into the next_attempt_at text. For
 * example, nextAttemptAt(now, 3) is the UTC text of now plus 5 minutes.
 */
#include "sync/retry_schedule.h"

namespace tavlo {

std::chrono::minutes retryDelay(int attempt) {
    switch (attempt) {
        case 1:
            return std::chrono::minutes(1);
        case 2:
            return std::chrono::minutes(2);
        case 3:
            return std::chrono::minutes(5);
        case 4:
            return std::chrono::minutes(15);
        case 5:
            return std::chrono::minutes(30);
        default:
            // Counts below 1 get the shortest delay, 1 minute; 6 and above get 60 minutes.
            return std::chrono::minutes(attempt < 1 ? 1 : 60);
    }
}

std::string nextAttemptAt(TimePoint now, int attempt) { return utcIsoText(now + retryDelay(attempt)); }

}  // namespace tavlo
