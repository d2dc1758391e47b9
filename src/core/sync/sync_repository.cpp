/*
 * Queues one sync operation by handing its fields to insertOutboxRow on the connection of the
 * caller's open transaction, with true as the last argument.
 */
#include "sync/sync_repository.h"

#include "store/database.h"

namespace tavlo {

void SyncRepository::queueInTransaction(Transaction& tx, std::int64_t baseVersion, const std::string& entityType,
                                        const std::string& entityUuid, const std::string& timestamp,
                                        const std::string& operationType, const Json& payload) {
    insertOutboxRow(tx.db(), {baseVersion, entityType, entityUuid, timestamp, operationType, payload}, true);
}

}  // namespace tavlo
