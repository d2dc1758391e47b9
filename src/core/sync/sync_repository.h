#pragma once
// SyncRepository: how business operations queue their sync operation.

#include <cstdint>
#include <string>

#include "sync/outbox.h"

namespace tavlo {

class Transaction;

class SyncRepository {
public:
    // Inserts one outbox row with its payload_hash through the caller's open
    // transaction; never commits.
    void queueInTransaction(Transaction& tx, std::int64_t baseVersion, const std::string& entityType,
                            const std::string& entityUuid, const std::string& timestamp,
                            const std::string& operationType, const Json& payload);
};

}  // namespace tavlo
