// BusinessService: money events, expenses, closings and stocktakes pulled
// from other devices.

#include "business/business_service.h"
#include "sync/payload_fields.h"
#include "text/utf8.h"
#include "util/errors.h"

namespace tavlo {

namespace {

// The id of the active party with that identity, or none.
std::optional<std::int64_t> activeParty(Database& db, const char* table, const std::optional<std::string>& uuid) {
    // A missing or empty identity yields none without querying.
    if (!uuid || uuid->empty()) return std::nullopt;
    const Value id = db.scalar(std::string("SELECT id FROM ") + table + " WHERE sync_uuid = ? AND active = 1", {*uuid});
    // An inactive party is treated the same as an unknown one.
    if (id.isNull()) return std::nullopt;
    return id.toInt();
}

// The leading ten characters of the clock's local time string. This is the default date for
// expenses and closings.
std::string today(Clock& clock) { return clock.localNow().substr(0, 10); }

}  // namespace

// Expense and closing events go to their own handlers with their own checks. Every other entity
// type is a one-off money event keyed by event_uuid, checked for a positive amount before any
// branch runs.
void BusinessService::applyRemoteMoneyEvent(Transaction& tx, const std::string& entityType, const Json& payload) {
    if (entityType == "expense") return _applyRemoteExpense(tx, payload);
    if (entityType == "cash_closing") return _applyRemoteCashClosing(tx, payload);
    Database& db = tx.db();

    const double amount = remote::number(payload, "amount", 0);
    const std::string eventUuid = remote::text(payload, "event_uuid").value_or("");
    // The `!(amount > 0)` form also rejects a non-numeric result. Zero and negative amounts throw.
    if (!(amount > 0) || eventUuid.empty()) throw InvalidStateError("الحركة المالية السحابية غير صالحة");
    const std::string at = remote::text(payload, "created_at").value_or(clock_.localNow());
    // The reference is the payload's own or "SYNC-" plus remote::prefix(eventUuid, 8). If a cash
    // entry already uses it, "-" and four more characters are added once.
    std::string reference = remote::text(payload, "reference").value_or("SYNC-" + remote::prefix(eventUuid, 8));
    if (!db.scalar("SELECT 1 FROM cash_entries WHERE reference = ? LIMIT 1", {reference}).isNull())
        reference += "-" + remote::prefix(eventUuid, 4);
    const std::optional<std::string> note = remote::text(payload, "note");

    // The lambda captures amount, reference, at and eventUuid by reference, so every cash row
    // below shares them. Each branch writes at most one cash row.
    auto cashRow = [&](const std::string& type, const std::string& category, const std::string& description) {
        db.execute(
            "INSERT INTO cash_entries(type, category, amount, description, reference, created_at, sync_uuid, sync_state) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, 'synced')",
            {type, category, amount, description, reference, at, eventUuid});
    };

    if (entityType == "cash_adjustment") {
        const std::string type = remote::text(payload, "type").value_or("");
        if (type != "قبض" && type != "صرف") throw InvalidStateError("نوع حركة الصندوق غير صالح");
        // Only the two cash types are accepted. The category is chosen from the type, and an
        // absent description is stored as an empty string.
        cashRow(type, type == "قبض" ? "إيداع يدوي" : "سحب يدوي", remote::text(payload, "description").value_or(""));
    } else if (entityType == "customer_payment") {
        const auto customer = activeParty(db, "customers", remote::text(payload, "customer_uuid"));
        if (!customer) throw InvalidStateError("عميل الدفعة لم يصل بعد");
        // The ledger entry is written first because its id is needed by each allocation row below.
        const std::int64_t ledgerId = _customerEntry(tx, *customer, "payment", 0, reference, 0, amount, at, note);
        double rest = amount;
        for (const auto& saleUuid : remote::list(payload, "sale_uuids")) {
            // Listed sales are paid in order until the rest is within kAmountTolerance. For
            // example, 150 against outstanding 100 and 80 allocates 100, then 50.
            if (!(rest > kAmountTolerance)) break;
            if (!saleUuid.is_string()) remote::badField("sale_uuids");
            const auto sale = db.queryRow(
                "SELECT s.id, s.total - s.paid - COALESCE((SELECT SUM(a.amount) FROM customer_payment_allocations a "
                "WHERE a.sale_id = s.id), 0) AS outstanding FROM sales s WHERE s.sync_uuid = ? AND s.customer_id = ?",
                {saleUuid.get<std::string>(), *customer});
            // An unknown sale, another customer's sale or one already settled is skipped without
            // error.
            if (!sale || !((*sale)["outstanding"].toDouble() > 0)) continue;
            const double part = std::min(rest, (*sale)["outstanding"].toDouble());
            db.execute(
                "INSERT INTO customer_payment_allocations(ledger_id, customer_id, sale_id, amount, created_at) "
                "VALUES (?, ?, ?, ?, ?)",
                {ledgerId, *customer, (*sale)["id"], part, at});
            rest -= part;
        }
        // The cash row takes the full amount, whether or not all of it was allocated to sales.
        cashRow("قبض", "دفعة عميل", note.value_or("دفعة من عميل"));
    } else if (entityType == "supplier_payment") {
        const auto supplier = activeParty(db, "suppliers", remote::text(payload, "supplier_uuid"));
        if (!supplier) throw InvalidStateError("مورد الدفعة لم يصل بعد");
        // A supplier payment is entered with the amount in the first money argument, the opposite
        // slot from a customer payment.
        _supplierEntry(tx, *supplier, "payment", 0, reference, amount, 0, at);
        cashRow("صرف", "دفعة مورد", note.value_or("دفعة إلى مورد"));
    } else if (entityType == "customer_adjustment") {
        const auto customer = activeParty(db, "customers", remote::text(payload, "customer_uuid"));
        if (!customer) throw InvalidStateError("عميل التسوية لم يصل بعد");
        const bool debit = remote::boolean(payload, "debit", false);
        // A customer adjustment writes no cash row. The debit flag picks which money argument
        // receives the amount, and the customer's own id is passed as the entry's reference id.
        _customerEntry(tx, *customer, "manual", *customer, reference, debit ? amount : 0, debit ? 0 : amount, at, note);
    } else if (entityType == "supplier_adjustment") {
        const auto supplier = activeParty(db, "suppliers", remote::text(payload, "supplier_uuid"));
        if (!supplier) throw InvalidStateError("مورد التسوية لم يصل بعد");
        const bool credit = remote::boolean(payload, "credit", false);
        // For suppliers the flag is "credit", which places the amount in the second money
        // argument. As for customers, no cash row is written.
        _supplierEntry(tx, *supplier, "manual", *supplier, reference, credit ? 0 : amount, credit ? amount : 0, at, note);
    } else {
        throw InvalidStateError("نوع الحركة المالية غير مدعوم");
    }
}

// An expense is upserted by its aggregate identity, and its cash row is rebuilt on each apply. An
// update therefore replaces the old cash entry rather than adding a second one.
void BusinessService::_applyRemoteExpense(Transaction& tx, const Json& payload) {
    Database& db = tx.db();
    const auto aggregate = remote::nonEmptyText(payload, "aggregate_uuid");
    const auto eventUuid = remote::nonEmptyText(payload, "event_uuid");
    const Json& expense = remote::object(payload, "expense");
    const double amount = remote::number(expense, "amount", 0);
    if (!aggregate || !eventUuid || !(amount > 0)) throw InvalidStateError("حدث المصروف غير صالح");

    const Value existing = db.scalar("SELECT id FROM expenses WHERE sync_uuid = ?", {*aggregate});
    // An updated expense first loses its earlier cash row, found by the same "EXP-" reference that
    // is written below.
    if (!existing.isNull())
        db.execute("DELETE FROM cash_entries WHERE reference = ? AND category = 'مصروفات'",
                   {rowReference("EXP-", existing.toInt())});

    const std::string category = remote::text(expense, "category").value_or("أخرى");
    const std::optional<std::string> note = remote::text(expense, "note");
    const std::string date = remote::text(expense, "expense_date").value_or(today(clock_));
    const std::string now = clock_.localNow();
    // The same nine values feed both the INSERT and the UPDATE. The UPDATE appends the row id as a
    // tenth value for its WHERE clause.
    const std::vector<Value> values = {category,
                                       amount,
                                       remote::text(expense, "payment_source").value_or("cash"),
                                       Value(note),
                                       date,
                                       remote::text(expense, "created_at").value_or(now),
                                       remote::text(expense, "updated_at").value_or(now),
                                       *aggregate,
                                       remote::integer(expense, "sync_version").value_or(1)};
    std::int64_t id;
    if (existing.isNull()) {
        db.execute(
            "INSERT INTO expenses(category, amount, payment_source, note, expense_date, active, created_at, updated_at, "
            "sync_uuid, sync_version, sync_state) VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?, ?, 'synced')",
            values);
        id = db.lastInsertId();
    } else {
        std::vector<Value> params = values;
        params.push_back(existing);
        // An update also sets active back to 1 and overwrites created_at with the payload's value.
        db.execute(
            "UPDATE expenses SET category = ?, amount = ?, payment_source = ?, note = ?, expense_date = ?, active = 1, "
            "created_at = ?, updated_at = ?, sync_uuid = ?, sync_version = ?, sync_state = 'synced' WHERE id = ?",
            params);
        id = existing.toInt();
    }
    // The cash description is the trimmed note, or the category when the note is absent or blank.
    const std::string trimmedNote = note ? std::string(trimWhiteSpace(*note)) : std::string();
    db.execute(
        "INSERT INTO cash_entries(type, category, amount, description, reference, created_at, sync_uuid, sync_state) "
        "VALUES ('صرف', 'مصروفات', ?, ?, ?, ?, ?, 'synced')",
        {amount, trimmedNote.empty() ? category : trimmedNote, rowReference("EXP-", id), date, *eventUuid});
}

void BusinessService::_applyRemoteCashClosing(Transaction& tx, const Json& payload) {
    Database& db = tx.db();
    const auto aggregate = remote::nonEmptyText(payload, "aggregate_uuid");
    if (!aggregate) throw InvalidStateError("إقفال الصندوق غير صالح");
    // Closings are insert-once. A repeated event returns without changes.
    if (!db.scalar("SELECT 1 FROM cash_closings WHERE sync_uuid = ?", {*aggregate}).isNull()) return;
    const Json& closing = remote::object(payload, "closing");
    // user_id is stored as NULL for a pulled closing. The expected, counted and difference figures
    // are taken from the payload as given, not recomputed.
    db.execute(
        "INSERT INTO cash_closings(business_date, expected_amount, counted_amount, difference, note, user_id, created_at, "
        "sync_uuid, sync_version, sync_state) VALUES (?, ?, ?, ?, ?, NULL, ?, ?, ?, 'synced')",
        {remote::text(closing, "business_date").value_or(today(clock_)), remote::number(closing, "expected_amount", 0),
         remote::number(closing, "counted_amount", 0), remote::number(closing, "difference", 0),
         Value(remote::text(closing, "note")), remote::text(closing, "created_at").value_or(clock_.localNow()),
         *aggregate, remote::integer(closing, "sync_version").value_or(1)});
}

void BusinessService::applyRemoteStockMovementEvent(Transaction& tx, const Json& payload) {
    Database& db = tx.db();
    // Only confirmed stocktakes are accepted. Any other action throws.
    if (remote::text(payload, "action").value_or("") != "stocktake_confirmed")
        throw InvalidStateError("حركة المخزون السحابية غير مدعومة");
    const auto aggregate = remote::nonEmptyText(payload, "aggregate_uuid");
    if (!aggregate) throw InvalidStateError("معرف الجرد غير صالح");
    if (!db.scalar("SELECT 1 FROM stocktakes WHERE sync_uuid = ?", {*aggregate}).isNull()) return;

    const Json& stocktake = remote::object(payload, "stocktake");
    // The number gets one suffix of four identity characters if another stocktake already uses it.
    std::string number = remote::text(stocktake, "stocktake_no").value_or("SYNC-ST-" + remote::prefix(*aggregate, 6));
    if (!db.scalar("SELECT 1 FROM stocktakes WHERE stocktake_no = ?", {number}).isNull())
        number += "-" + remote::prefix(*aggregate, 4);
    // confirmed_at falls back to created_at, then to the clock, and created_at in turn falls back
    // to this confirmed time.
    const std::string confirmedAt = remote::text(stocktake, "confirmed_at")
                                        .value_or(remote::text(stocktake, "created_at").value_or(clock_.localNow()));
    db.execute(
        "INSERT INTO stocktakes(stocktake_no, status, note, created_at, confirmed_at, user_id, sync_uuid, sync_version, "
        "sync_state) VALUES (?, 'confirmed', ?, ?, ?, NULL, ?, ?, 'synced')",
        {number, Value(remote::text(stocktake, "note")), remote::text(stocktake, "created_at").value_or(confirmedAt),
         confirmedAt, *aggregate, remote::integer(stocktake, "sync_version").value_or(1)});
    const std::int64_t id = db.lastInsertId();

    for (const auto& item : remote::list(payload, "items")) {
        if (!item.is_object()) remote::badField("items");
        const auto productUuid = remote::nonEmptyText(item, "product_uuid");
        const auto product = productUuid ? db.queryRow("SELECT id, quantity, cost_price FROM products WHERE sync_uuid = ?",
                                                       {*productUuid})
                                         : std::nullopt;
        if (!product) throw InvalidStateError("منتج الجرد لم يصل بعد");
        const std::int64_t productId = (*product)["id"].toInt();
        // The system quantity is this device's current stock, not the count recorded on the remote
        // device.
        const double system = (*product)["quantity"].toDouble();
        const double counted = remote::number(item, "counted_quantity", 0);
        const double cost = remote::number(item, "unit_cost", (*product)["cost_price"].toDouble());
        // For example, a system quantity of 40 and a count of 37 give −3. This records a movement
        // of 3 out and 0 in, with a balance of 37.
        const double difference = counted - system;
        db.execute(
            "INSERT INTO stocktake_items(stocktake_id, product_id, system_quantity, counted_quantity, difference, "
            "unit_cost, sync_uuid, sync_version, sync_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'synced')",
            {id, productId, system, counted, difference, cost,
             remote::nonEmptyText(item, "sync_uuid").value_or(AppDatabase::newSyncUuid()),
             remote::integer(item, "sync_version").value_or(1)});
        // Stock is set to the counted quantity outright. A product listed twice is re-read, so the
        // second item's difference is taken against the first item's count.
        db.execute("UPDATE products SET quantity = ?, updated_at = ? WHERE id = ?", {counted, confirmedAt, productId});
        _movement(tx, productId, "stocktake", id, number, difference > 0 ? difference : 0,
                  difference < 0 ? -difference : 0, counted, cost, std::nullopt, confirmedAt);
    }
}

}  // namespace tavlo
