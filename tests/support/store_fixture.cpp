/*
 * Builds the fixed starting time given to store fixtures' manual clock.
 */
#include "support/store_fixture.h"

namespace tavlo::test {

TimePoint fixedTime() {
    using namespace std::chrono;
    return TimePoint(duration_cast<system_clock::duration>(microseconds(1741944413589793LL)));
}

}  // namespace tavlo::test
