/*
 * Writes one sync_outbox row for a change. The payload is turned into compact JSON once, and that
 * same text is both stored and, when asked, hashed, so payload_hash always matches payload_json
 * byte for byte.
 */
#include "sync/outbox.h"

#include "store/database.h"
#include "util/crypto.h"
#include "util/uuid.h"

namespace tavlo {

void insertOutboxRow(Database& db, const OutboxOperation& op, bool withHash) {
    const std::string payloadJson = compactJson(op.payload);
    // Stays a null Value without withHash, so the insert binds NULL into payload_hash.
    Value hash;
    if (withHash) {
        const auto digest = sha256(payloadJson);
        hash = toHex(digest.data(), digest.size());
    }
    db.execute(
        "INSERT INTO sync_outbox(operation_uuid, entity_type, entity_uuid, operation_type, base_version, payload_json, "
        "payload_hash, status, attempts, next_attempt_at, last_error_code, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 'pending', 0, NULL, NULL, ?, ?)",
        {randomUuid(), op.entityType, op.entityUuid, op.operationType, op.baseVersion, payloadJson, hash, op.timestamp,
         op.timestamp});
}

}  // namespace tavlo
