/*
 * Holds the helpers every posting shares: the next free invoice number, the audit_log insert and
 * the two forms of reference text. Each helper that takes a Transaction reads and writes through
 * it, so its work commits or rolls back with the posting that called it.
 */
#include "business/business_service.h"

#include "util/errors.h"

namespace tavlo {

std::string BusinessService::_nextVisibleNumber(Transaction& tx, std::string_view table) {
    // The table name is pasted into the SQL, so only the two known names pass.
    if (table != "sales" && table != "purchases") throw InvalidInputError("جدول ترقيم غير صالح");
    Database& db = tx.db();
    const std::string t(table);
    // With MAX(id) = 41 and "42" already taken, the loop tries "42", then returns "43".
    std::int64_t candidate = db.scalar("SELECT COALESCE(MAX(id), 0) FROM " + t).toInt() + 1;
    // Prepared once, then reset and rebound for each candidate.
    Statement taken(db, "SELECT 1 FROM " + t + " WHERE invoice_no = ? LIMIT 1");
    for (;;) {
        taken.reset();
        taken.bind(1, std::to_string(candidate));
        if (!taken.step()) return std::to_string(candidate);
        ++candidate;
    }
}

void BusinessService::_audit(Transaction& tx, std::optional<std::int64_t> userId, const std::string& action,
                             const std::string& entityType, std::optional<std::int64_t> entityId,
                             const std::string& reference, const Json& oldValues, const Json& newValues,
                             const std::string& createdAt) {
    // A null Json is stored as SQL NULL rather than the text "null".
    auto encode = [](const Json& j) { return j.is_null() ? Value() : Value(compactJson(j)); };
    tx.db().execute(
        "INSERT INTO audit_log(user_id, action, entity_type, entity_id, reference, old_values, new_values, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {Value(userId), action, entityType, Value(entityId), reference, encode(oldValues), encode(newValues),
         createdAt});
}

std::string BusinessService::epochReference(std::string_view prefix) {
    return std::string(prefix) + std::to_string(clock_.referenceMillis());
}

std::string BusinessService::rowReference(std::string_view prefix, std::int64_t id) {
    return std::string(prefix) + std::to_string(id);
}

}  // namespace tavlo
