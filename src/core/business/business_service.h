#pragma once
// BusinessService: the one writer of business postings. Every operation runs
// in the frame below: plain inputs checked before anything is opened, then one
// transaction on the shared connection holding every read and write of the
// operation, one timestamp for all its rows, its audit record and its outbox
// operation. Any error undoes all of it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/app_database.h"
#include "sync/sync_repository.h"
#include "util/clock.h"
#include "util/json.h"

namespace tavlo {

// What the body of a posting works with.
struct Posting {
    Transaction& tx;
    Database& db;
    std::string now;  // the operation timestamp, local ISO text
};

class BusinessService {
public:
    BusinessService(AppDatabase& store, SyncRepository& sync, Clock& clock)
        : store_(store), sync_(sync), clock_(clock) {}

    // Runs body(Posting&) in one transaction with the operation timestamp
    // taken once, commits when it returns and returns its result.
    template <typename Fn>
    auto post(Fn&& body) {
        Database& db = store_.database();
        return inTransaction(db, [&](Transaction& tx) {
            Posting p{tx, db, clock_.localNow()};
            return body(p);
        });
    }

    // The next free invoice number of "sales" or "purchases": MAX(id) + 1,
    // moved past numbers already taken (for example by invoices from other
    // devices).
    std::string _nextVisibleNumber(Transaction& tx, std::string_view table);

    // One audit_log row. Null JSON maps are stored as NULL.
    void _audit(Transaction& tx, std::optional<std::int64_t> userId, const std::string& action,
                const std::string& entityType, std::optional<std::int64_t> entityId, const std::string& reference,
                const Json& oldValues, const Json& newValues, const std::string& createdAt);

    // A prefix followed by epoch milliseconds ("CP-1741944413589"). Never the
    // same text twice in this process, even within one millisecond.
    std::string epochReference(std::string_view prefix);

    // A prefix followed by a row id ("EXP-12", "CUSTOMER-3").
    static std::string rowReference(std::string_view prefix, std::int64_t id);

    AppDatabase& store() { return store_; }
    SyncRepository& sync() { return sync_; }
    Clock& clock() { return clock_; }

private:
    AppDatabase& store_;
    SyncRepository& sync_;
    Clock& clock_;
};

}  // namespace tavlo
