// BusinessService: expenses, manual cash movements and the daily closing.

#include "business/business_service.h"
#include "business/values_map.h"
#include "sync/payloads.h"
#include "store/reports.h"
#include "text/utf8.h"
#include "util/errors.h"

namespace tavlo {

namespace {

// Copies the trimmed text into its own std::string.
std::string trimmed(const std::string& s) { return std::string(trimWhiteSpace(s)); }

// Re-reads the expense so the payload holds the columns as stored, including sync_uuid and
// sync_version. The row is dereferenced unchecked, so callers pass an id they have just written in
// the same transaction.
Json expenseEvent(Database& db, std::int64_t expenseId, const std::string& action) {
    const Row expense = *db.queryRow("SELECT * FROM expenses WHERE id = ?", {expenseId});
    Json event = Json::object();
    event["event_uuid"] = AppDatabase::newSyncUuid();
    event["aggregate_uuid"] = toJson(expense["sync_uuid"]);
    event["action"] = action;
    event["expense"] = _financialRowPayload(expense);
    event["reference"] = BusinessService::rowReference("EXP-", expenseId);
    return event;
}

}  // namespace

// Deposits ('قبض') count plus and every other type counts minus. An opening of "1000", a deposit
// of 200 and an expense of 50 give 1150.
double BusinessService::cashBalance(Database& db) {
    // The same reading of the opening balance as the cash report, so that a
    // closing expects exactly what the report shows.
    const std::string opening = db.scalar("SELECT value FROM settings WHERE key = 'opening_balance'").toText();
    const double movements = db.scalar(
                                   "SELECT COALESCE(SUM(CASE WHEN type = 'قبض' THEN amount ELSE -amount END), 0) "
                                   "FROM cash_entries")
                                 .toDouble();
    return Reports::parseOpeningBalance(opening) + movements;
}

void BusinessService::addExpense(const std::string& category, const std::string& expenseDate, const std::string& note,
                                 std::optional<std::int64_t> userId, double amount) {
    // Checked before post, so no transaction is opened for a bad amount. The negated form also
    // refuses NaN.
    if (!(amount > 0)) throw InvalidInputError("المبلغ غير صالح");
    post([&](Posting& p) {
        Database& db = p.db;
        db.execute(
            "INSERT INTO expenses(category, amount, payment_source, note, expense_date, active, created_at, updated_at, "
            "sync_uuid, sync_version, sync_state) VALUES (?, ?, 'cash', ?, ?, 1, ?, ?, ?, 1, 'pending')",
            {category, amount, note, expenseDate, p.now, p.now, AppDatabase::newSyncUuid()});
        const std::int64_t id = db.lastInsertId();
        const std::string reference = rowReference("EXP-", id);
        // The cash withdrawal is tied to the expense only by the reference "EXP-<id>" with
        // category 'مصروفات'. editExpense finds it by that pair.
        db.execute(
            "INSERT INTO cash_entries(type, category, amount, description, reference, created_at) "
            "VALUES ('صرف', 'مصروفات', ?, ?, ?, ?)",
            {amount, note, reference, p.now});
        Json newValues = Json::object();
        newValues["category"] = category;
        newValues["amount"] = amount;
        newValues["date"] = expenseDate;
        _audit(p.tx, userId, "create_expense", "expense", id, reference, nullptr, newValues, p.now);
        const Json event = expenseEvent(db, id, "created");
        // Queued through the same transaction, so a rollback also drops the outbox operation.
        sync_.queueInTransaction(p.tx, 0, "expense", event["event_uuid"].get<std::string>(), p.now, "event", event);
    });
}

void BusinessService::editExpense(const std::string& category, const std::string& expenseDate, std::int64_t expenseId,
                                  const std::string& note, std::optional<std::int64_t> userId, double amount) {
    const std::string cat = trimmed(category);
    if (cat.empty() || !(amount > 0)) throw InvalidInputError("بيانات المصروف غير صالحة");
    post([&](Posting& p) {
        Database& db = p.db;
        // Only active expenses can be edited.
        const auto stored = db.queryRow("SELECT * FROM expenses WHERE id = ? AND active = 1", {expenseId});
        if (!stored) throw InvalidStateError("المصروف غير موجود");
        const Value& storedUuid = (*stored)["sync_uuid"];
        // The stored uuid is kept so the event names the same aggregate. A row without a text uuid
        // is given a new one here.
        const std::string uuid =
            storedUuid.isText() && !storedUuid.text().empty() ? storedUuid.text() : AppDatabase::newSyncUuid();
        // A NULL version counts as 1, so the first edit writes 2.
        const std::int64_t version = ((*stored)["sync_version"].isNull() ? 1 : (*stored)["sync_version"].toInt()) + 1;
        db.execute(
            "UPDATE expenses SET category = ?, amount = ?, note = ?, expense_date = ?, updated_at = ?, sync_uuid = ?, "
            "sync_version = ?, sync_state = 'pending' WHERE id = ?",
            {cat, amount, note, expenseDate, p.now, uuid, version, expenseId});

        const std::string reference = rowReference("EXP-", expenseId);
        const std::string trimmedNote = trimmed(note);
        // The description falls back to the category when the trimmed note is empty. created_at
        // takes the expense date, not the operation time.
        const int updated = db.execute(
            "UPDATE cash_entries SET amount = ?, description = ?, created_at = ? WHERE reference = ? AND category = 'مصروفات'",
            {amount, trimmedNote.empty() ? cat : trimmedNote, expenseDate, reference});
        // When no cash row carries the reference, one is inserted so cashBalance counts the
        // expense again.
        if (updated == 0)
            db.execute(
                "INSERT INTO cash_entries(type, category, amount, description, reference, created_at) "
                "VALUES ('صرف', 'مصروفات', ?, ?, ?, ?)",
                {amount, note, reference, expenseDate});

        Json newValues = Json::object();
        newValues["category"] = cat;
        newValues["amount"] = amount;
        newValues["date"] = expenseDate;
        newValues["note"] = note;
        // The old values are the whole stored row as read before the update.
        _audit(p.tx, userId, "edit_expense", "expense", expenseId, reference, toJson(*stored), newValues, p.now);
        const Json event = expenseEvent(db, expenseId, "updated");
        sync_.queueInTransaction(p.tx, 0, "expense", event["event_uuid"].get<std::string>(), p.now, "event", event);
    });
}

void BusinessService::cashAdjustment(const std::string& description, const std::string& type,
                                     std::optional<std::int64_t> userId, double amount) {
    // The type must be exactly one of the two words. NaN amounts fail the negated test.
    if ((type != "قبض" && type != "صرف") || !(amount > 0)) throw InvalidInputError("بيانات حركة الصندوق غير صالحة");
    post([&](Posting& p) {
        Database& db = p.db;
        const bool deposit = type == "قبض";
        const std::string text = trimmed(description);
        db.execute(
            "INSERT INTO cash_entries(type, category, amount, description, reference, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {type, deposit ? "إيداع يدوي" : "سحب يدوي", amount, text, epochReference("CASH-"), p.now});
        const std::int64_t id = db.lastInsertId();
        const std::string rowRef = rowReference("CASH-", id);
        Json newValues = Json::object();
        newValues["type"] = type;
        newValues["amount"] = amount;
        newValues["description"] = description;
        _audit(p.tx, userId, deposit ? "cash_deposit" : "cash_withdrawal", "cash_entry", id, rowRef, nullptr, newValues,
               p.now);
        Json event = Json::object();
        event["event_uuid"] = AppDatabase::newSyncUuid();
        event["type"] = type;
        event["amount"] = amount;
        event["description"] = text;
        event["reference"] = rowRef;
        event["created_at"] = p.now;
        // The event carries the movement's fields directly, with no row payload or aggregate uuid.
        sync_.queueInTransaction(p.tx, 0, "cash_adjustment", event["event_uuid"].get<std::string>(), p.now, "event",
                                 event);
    });
}

Json BusinessService::closeCashbox(const std::string& note, std::optional<std::int64_t> userId, double counted) {
    // A count of 0 is allowed. Negative and NaN counts are refused.
    if (!(counted >= 0)) throw InvalidInputError("المبلغ المعدود غير صالح");
    return post([&](Posting& p) {
        Database& db = p.db;
        // Read inside the transaction, so the expected figure matches the cash entries at the
        // moment of closing. Counting 1100 against an expected 1150 stores a difference of −50.
        const double expected = cashBalance(db);
        const double difference = counted - expected;
        db.execute(
            "INSERT INTO cash_closings(business_date, expected_amount, counted_amount, difference, note, user_id, "
            "created_at, sync_uuid, sync_version, sync_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, 'pending')",
            {p.now.substr(0, 10), expected, counted, difference, note, Value(userId), p.now, AppDatabase::newSyncUuid()});
        const std::int64_t id = db.lastInsertId();
        Json newValues = Json::object();
        newValues["expected"] = expected;
        newValues["counted"] = counted;
        newValues["difference"] = difference;
        newValues["note"] = note;
        _audit(p.tx, userId, "close_cashbox", "cash_closing", id, rowReference("CLOSE-", id), nullptr, newValues, p.now);
        // Re-read so the payload holds the row as stored, including its sync columns.
        const Row closing = *db.queryRow("SELECT * FROM cash_closings WHERE id = ?", {id});
        Json event = Json::object();
        event["event_uuid"] = AppDatabase::newSyncUuid();
        event["aggregate_uuid"] = toJson(closing["sync_uuid"]);
        event["closing"] = _financialRowPayload(closing);
        sync_.queueInTransaction(p.tx, 0, "cash_closing", event["event_uuid"].get<std::string>(), p.now, "event", event);
        Json result = Json::object();
        result["expected"] = expected;
        result["counted"] = counted;
        result["difference"] = difference;
        // Returned from the body, so post hands it to the caller only after the commit.
        return result;
    });
}

}  // namespace tavlo
