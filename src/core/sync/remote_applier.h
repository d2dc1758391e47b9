#pragma once
// Applying operations pulled from the other devices of the cloud store. Each
// operation rebuilds locally what it did on its own device, under the remote
// identities and with sync_state "synced"; nothing is audited and nothing is
// queued, so applied operations never travel back.

#include <string>

#include "util/json.h"

namespace tavlo {

class AppDatabase;
class BusinessService;
class Clock;
class Transaction;

class RemoteApplier {
public:
    RemoteApplier(AppDatabase& store, BusinessService& business, Clock& clock)
        : store_(store), business_(business), clock_(clock) {}

    // Applies one pulled operation {entityType, entityUuid, version, deletedAt,
    // originDeviceId, payload} inside the caller's transaction. An operation
    // pushed by this device (originDeviceId == ownDeviceId) is skipped. Throws
    // when the operation cannot be applied (yet); the caller undoes the page.
    void _applyRemote(Transaction& tx, const Json& operation, const std::string& ownDeviceId);

    // A synchronised setting from another device.
    void _applyRemoteStoreSetting(Transaction& tx, const Json& operation);

private:
    void applyCatalogue(Transaction& tx, const std::string& entityType, const Json& operation);

    AppDatabase& store_;
    BusinessService& business_;
    Clock& clock_;
};

}  // namespace tavlo
