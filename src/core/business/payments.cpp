// BusinessService: customer and supplier payments, manual account movements.

#include "business/business_service.h"
#include "util/errors.h"

namespace tavlo {

namespace {

// The party's identity for the event; a missing party stops the operation.
Value partyUuid(Database& db, const char* table, std::int64_t id) {
    // A missing party row stops the operation; a stored uuid that is empty or not text comes back
    // as a null Value, which the event then carries as JSON null through toJson.
    const auto row = db.queryRow(std::string("SELECT sync_uuid FROM ") + table + " WHERE id = ?", {id});
    if (!row) throw InvalidStateError("الحساب غير موجود");
    const Value& u = (*row)["sync_uuid"];
    return u.isText() && !u.text().empty() ? u : Value();
}

// For ids {3, 8, 12} the result is "3, 8, 12"; an empty list gives an empty string.
std::string joinIds(const std::vector<std::int64_t>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(ids[i]);
    }
    return out;
}

// What the audit record of a manual movement holds: its direction, amount and note.
Json movementValues(const char* flagKey, bool flag, double amount, const std::string& note) {
    // flagKey is "debit" for customers and "credit" for suppliers, so the audit shows the
    // direction under the word its method uses.
    Json values = Json::object();
    values[flagKey] = flag;
    values["amount"] = amount;
    values["note"] = note;
    return values;
}

// The event of a manual movement: the party, the direction as true/false.
Json adjustmentEvent(const char* partyKey, const Value& partyUuid, const char* flagKey, bool flag, double amount,
                     const std::string& note, const std::string& reference, const std::string& at) {
    Json event = Json::object();
    // Each call makes a new event_uuid, which the caller also uses as the sync key of the queued
    // event.
    event["event_uuid"] = AppDatabase::newSyncUuid();
    event[partyKey] = toJson(partyUuid);
    event[flagKey] = flag;
    event["amount"] = amount;
    event["note"] = note;
    event["reference"] = reference;
    event["created_at"] = at;
    return event;
}

}  // namespace

// Records a customer payment as one ledger entry, spreads it over the listed sales in the given
// order, books the full amount as a cash receipt, audits it and queues a "customer_payment" event
// with the sales' identities.
void BusinessService::customerPayment(std::int64_t customerId, const std::vector<std::int64_t>& saleIds,
                                      std::optional<std::int64_t> userId, double amount) {
    // Written as a negated comparison so NaN is refused too, since NaN > 0 is false.
    if (!(amount > 0)) throw InvalidInputError("المبلغ غير صالح");
    post([&](Posting& p) {
        Database& db = p.db;
        const Value customerUuid = partyUuid(db, "customers", customerId);
        const std::string reference = epochReference("CP-");
        const std::optional<std::string> note =
            saleIds.empty() ? std::nullopt : std::optional<std::string>("مرتبط بالفواتير: " + joinIds(saleIds));
        // The returned ledger id ties each allocation row below to this payment.
        const std::int64_t ledgerId = _customerEntry(p.tx, customerId, "payment", 0, reference, 0, amount, p.now, note);

        double remaining = amount;
        for (const std::int64_t saleId : saleIds) {
            // Stops once what is left is within kAmountTolerance, so a rounding remainder creates
            // no tiny allocation.
            if (!(remaining > kAmountTolerance)) break;
            const auto sale = db.queryRow(
                "SELECT s.total - s.paid - COALESCE((SELECT SUM(a.amount) FROM customer_payment_allocations a "
                "WHERE a.sale_id = s.id), 0) AS outstanding FROM sales s WHERE s.id = ? AND s.customer_id = ?",
                {saleId, customerId});
            if (!sale) continue;
            const double outstanding = (*sale)["outstanding"].toDouble();
            if (!(outstanding > 0)) continue;
            // Example: 150 paid over sales owing 100 and 80 gives 100 to the first and 50 to the
            // second; a surplus beyond all listed sales stays unallocated while the ledger entry
            // and cash entry still hold the full amount.
            const double part = std::min(outstanding, remaining);
            db.execute(
                "INSERT INTO customer_payment_allocations(ledger_id, customer_id, sale_id, amount, created_at) "
                "VALUES (?, ?, ?, ?, ?)",
                {ledgerId, customerId, saleId, part, p.now});
            remaining -= part;
        }

        // The cash entry is for the whole amount, however much was allocated above.
        db.execute(
            "INSERT INTO cash_entries(type, category, amount, description, reference, created_at) "
            "VALUES ('قبض', 'دفعة عميل', ?, 'دفعة من عميل', ?, ?)",
            {amount, reference, p.now});

        Json ids = Json::array();
        for (auto id : saleIds) ids.push_back(id);
        Json newValues = Json::object();
        newValues["amount"] = amount;
        newValues["note"] = nullptr;
        newValues["sale_ids"] = ids;
        _audit(p.tx, userId, "customer_payment", "customer", customerId, reference, nullptr, newValues, p.now);

        // The chosen sales' identities in the order they were chosen, so that
        // another device allocates the payment the same way.
        Json saleUuids = Json::array();
        // Every listed sale is included, even ones skipped during allocation, but a sale without a
        // usable sync_uuid is left out of the list.
        for (const std::int64_t saleId : saleIds) {
            const Value u = db.scalar("SELECT sync_uuid FROM sales WHERE id = ?", {saleId});
            if (u.isText() && !u.text().empty()) saleUuids.push_back(u.text());
        }
        Json event = Json::object();
        event["event_uuid"] = AppDatabase::newSyncUuid();
        event["customer_uuid"] = toJson(customerUuid);
        event["amount"] = amount;
        event["note"] = nullptr;
        event["sale_uuids"] = saleUuids;
        event["reference"] = reference;
        event["created_at"] = p.now;
        // Events are queued with base 0, keyed by their own event_uuid rather than by a row's
        // identity.
        sync_.queueInTransaction(p.tx, 0, "customer_payment", event["event_uuid"].get<std::string>(), p.now, "event",
                                 event);
    });
}

// Records a supplier payment with no allocation to purchases: ledger entry, cash payment entry,
// audit with null old values, and a "supplier_payment" event.
void BusinessService::supplierPayment(std::int64_t supplierId, std::optional<std::int64_t> userId, double amount) {
    if (!(amount > 0)) throw InvalidInputError("المبلغ غير صالح");
    post([&](Posting& p) {
        const Value supplierUuid = partyUuid(p.db, "suppliers", supplierId);
        const std::string reference = epochReference("SP-");
        // The amount goes in the first of the two amount slots, the same slot
        // supplierManualMovement uses when credit is false.
        _supplierEntry(p.tx, supplierId, "payment", 0, reference, amount, 0, p.now);
        p.db.execute(
            "INSERT INTO cash_entries(type, category, amount, description, reference, created_at) "
            "VALUES ('صرف', 'دفعة مورد', ?, 'دفعة إلى مورد', ?, ?)",
            {amount, reference, p.now});
        Json newValues = Json::object();
        newValues["amount"] = amount;
        newValues["note"] = nullptr;
        _audit(p.tx, userId, "supplier_payment", "supplier", supplierId, reference, nullptr, newValues, p.now);
        Json event = Json::object();
        event["event_uuid"] = AppDatabase::newSyncUuid();
        event["supplier_uuid"] = toJson(supplierUuid);
        event["amount"] = amount;
        event["note"] = nullptr;
        event["reference"] = reference;
        event["created_at"] = p.now;
        sync_.queueInTransaction(p.tx, 0, "supplier_payment", event["event_uuid"].get<std::string>(), p.now, "event",
                                 event);
    });
}

// A manual customer ledger movement with a note; unlike a payment it writes no cash entry. debit
// puts the amount in the first amount slot, otherwise in the second.
void BusinessService::customerManualMovement(std::int64_t customerId, bool debit, const std::string& note,
                                             std::optional<std::int64_t> userId, double amount) {
    if (!(amount > 0)) throw InvalidInputError("أدخل مبلغاً صحيحاً");
    post([&](Posting& p) {
        const Value customerUuid = partyUuid(p.db, "customers", customerId);
        const std::string reference = epochReference("CM-");
        _customerEntry(p.tx, customerId, "manual", customerId, reference, debit ? amount : 0, debit ? 0 : amount, p.now,
                       note);
        _audit(p.tx, userId, "customer_manual_movement", "customer", customerId, reference, nullptr,
               movementValues("debit", debit, amount, note), p.now);
        const Json event =
            adjustmentEvent("customer_uuid", customerUuid, "debit", debit, amount, note, reference, p.now);
        sync_.queueInTransaction(p.tx, 0, "customer_adjustment", event["event_uuid"].get<std::string>(), p.now,
                                 "event", event);
    });
}

// A manual supplier ledger movement; credit puts the amount in the second amount slot, otherwise
// in the first, and no cash entry is written.
void BusinessService::supplierManualMovement(std::int64_t supplierId, bool credit, const std::string& note,
                                             std::optional<std::int64_t> userId, double amount) {
    if (!(amount > 0)) throw InvalidInputError("أدخل مبلغاً صحيحاً");
    post([&](Posting& p) {
        const Value supplierUuid = partyUuid(p.db, "suppliers", supplierId);
        const std::string reference = epochReference("SM-");
        _supplierEntry(p.tx, supplierId, "manual", supplierId, reference, credit ? 0 : amount, credit ? amount : 0,
                       p.now, note);
        _audit(p.tx, userId, "supplier_manual_movement", "supplier", supplierId, reference, nullptr,
               movementValues("credit", credit, amount, note), p.now);
        const Json event =
            adjustmentEvent("supplier_uuid", supplierUuid, "credit", credit, amount, note, reference, p.now);
        sync_.queueInTransaction(p.tx, 0, "supplier_adjustment", event["event_uuid"].get<std::string>(), p.now,
                                 "event", event);
    });
}

}  // namespace tavlo
