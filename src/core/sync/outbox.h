#pragma once
// One row of sync_outbox: an operation other devices must see, written in the
// same transaction as the change it records.

#include <cstdint>
#include <string>

#include "util/json.h"

namespace tavlo {

class Database;

struct OutboxOperation {
    std::int64_t baseVersion = 0;
    std::string entityType;     // "product", "store_setting", "sale", ...
    std::string entityUuid;     // the row's sync_uuid, or the event's own uuid
    std::string timestamp;      // the change's operation timestamp
    std::string operationType;  // "upsert", "delete" or "event"
    Json payload;
};

// Inserts the row: a new operation_uuid, the payload as compact JSON, status
// "pending", no attempts, created_at = updated_at = the timestamp. With
// withHash the SHA-256 of the payload text is stored as lower-case hex;
// without, payload_hash stays NULL. Throws whatever the insert throws, so the
// caller's transaction is undone with the change.
void insertOutboxRow(Database& db, const OutboxOperation& op, bool withHash);

}  // namespace tavlo
