#pragma once
// What the sync client publishes after every change of its state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/json.h"

namespace tavlo {

enum class CloudSyncState {
    notLinked,  // no cloud session
    offline,    // the service was unreachable
    syncing,    // a cycle is running
    synced,     // the last cycle succeeded and nothing waits
    pending,    // operations wait, or the service refused the last cycle with a code
    error,      // the cycle failed in a way that needs attention
};

std::string_view toString(CloudSyncState state);

struct SyncStatus {
    CloudSyncState state = CloudSyncState::notLinked;
    // Outbox rows in status "pending", "failed" or "conflict".
    std::int64_t pendingCount = 0;
    // End of the last complete cycle.
    std::optional<TimePoint> lastSuccessAt;
    // Code of the last failure, when the state carries one.
    std::optional<std::string> errorCode;

    bool operator==(const SyncStatus&) const = default;
};

// An error code from the service as passed on: at most 200 bytes, cut at a
// character boundary.
std::string clipErrorCode(std::string_view code);

// {state, pendingCount, lastSuccessAt (UTC text or null), errorCode (or null)}
Json toJson(const SyncStatus& status);

}  // namespace tavlo
