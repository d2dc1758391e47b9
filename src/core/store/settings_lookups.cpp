// AppDatabase: settings, categories and units, warehouses.

#include <algorithm>
#include <charconv>

#include "store/app_database.h"
#include "store/schema.h"
#include "sync/outbox.h"
#include "sync/payloads.h"
#include "text/utf8.h"
#include "util/clock.h"
#include "util/errors.h"

namespace tavlo {

namespace {

// The entity type that travels for a lookup table; the table name reaches SQL
// only after it has been found here.
const char* lookupEntityType(const std::string& table) {
    // Only these two exact names pass; any other text, including a different case, reaches the
    // throw below.
    if (table == "categories") return "category";
    if (table == "units") return "unit";
    throw InvalidInputError("جدول غير صالح");
}

std::string trimmed(const std::string& s) { return std::string(trimWhiteSpace(s)); }

// Rows written before the sync columns existed hold a null sync_uuid, and empty text is treated
// the same way, so callers draw a fresh uuid for either.
bool hasUuid(const Value& v) { return v.isText() && !v.text().empty(); }

}  // namespace

// "receipt_logo" is synchronised through the prefix even though it is not listed, while
// "active_warehouse_id" matches neither test.
bool AppDatabase::isSyncedSettingKey(std::string_view key) {
    return key.starts_with("receipt_") ||
           std::find(schema::kSyncedSettingKeys.begin(), schema::kSyncedSettingKeys.end(), key) !=
               schema::kSyncedSettingKeys.end();
}

std::string AppDatabase::setting(std::string_view key) {
    return database().scalar("SELECT value FROM settings WHERE key = ?", {key}).toText();
}

// Unsynchronised keys take a single INSERT OR REPLACE with no outbox row. Replacing a row deletes
// the old one, so its sync columns return to their defaults: null uuid, version 1 and state
// 'local'.
void AppDatabase::setSetting(const std::string& key, const std::string& value) {
    Database& db = database();
    if (!isSyncedSettingKey(key)) {
        db.execute("INSERT OR REPLACE INTO settings(key, value) VALUES (?, ?)", {key, value});
        return;
    }
    // The row and its outbox entry are written in the same transaction. A key stored at version 3
    // is written as 4 and queued with base version 3.
    inTransaction(db, [&](Transaction& tx) {
        const std::int64_t v = db.scalar("SELECT sync_version FROM settings WHERE key = ?", {key}).toInt();
        const std::string u = _settingSyncUuid(key);
        const std::string t = clock_.utcNow();
        db.execute(
            "INSERT OR REPLACE INTO settings(key, value, sync_uuid, sync_version, sync_state, updated_at) "
            "VALUES (?, ?, ?, ?, 'pending', ?)",
            {key, value, u, v + 1, t});
        _queueRawSync(tx, v, "store_setting", u, t, "upsert", settingPayload(key, value, u, v + 1, t));
    });
}

// Writes the outbox row through the transaction's database, inside the caller's transaction.
void AppDatabase::_queueRawSync(Transaction& tx, std::int64_t baseVersion, const std::string& entityType,
                                const std::string& entityUuid, const std::string& timestamp,
                                const std::string& operationType, const Json& payload) {
    insertOutboxRow(tx.db(), {baseVersion, entityType, entityUuid, timestamp, operationType, payload}, false);
}

Rows AppDatabase::categories() {
    return database().query("SELECT * FROM categories WHERE active = 1 ORDER BY name_ar");
}

Rows AppDatabase::units() { return database().query("SELECT * FROM units WHERE active = 1 ORDER BY name_ar"); }

// With an id the row is updated and also reactivated (active = 1, deleted_at cleared), so saving
// an archived lookup restores it. Without an id a row is inserted. A duplicate name_ar fails on
// the table's UNIQUE constraint.
std::int64_t AppDatabase::saveLookup(const std::string& table, const std::string& nameAr,
                                     std::optional<std::int64_t> id) {
    const std::string entityType = lookupEntityType(table);
    Database& db = database();
    return inTransaction(db, [&](Transaction& tx) {
        const std::string t = clock_.localNow();
        std::optional<Row> existing;
        if (id) {
            existing = db.queryRow("SELECT * FROM " + table + " WHERE id = ?", {*id});
            if (!existing) throw InvalidStateError("السجل غير موجود");
        }
        // A new row has v = 0, so it is stored as version 1 and queued with base 0; an existing
        // row at 4 becomes 5 with base 4.
        const std::int64_t v = existing ? (*existing)["sync_version"].toInt() : 0;
        const std::string u = existing && hasUuid((*existing)["sync_uuid"]) ? (*existing)["sync_uuid"].text() : newSyncUuid();
        const std::string name = trimmed(nameAr);
        std::int64_t rowId;
        if (id) {
            db.execute("UPDATE " + table +
                           " SET name_ar = ?, active = 1, updated_at = ?, sync_uuid = ?, sync_version = ?, "
                           "sync_state = 'pending', deleted_at = NULL WHERE id = ?",
                       {name, t, u, v + 1, *id});
            rowId = *id;
        } else {
            db.execute("INSERT INTO " + table +
                           " (name_ar, active, created_at, updated_at, sync_uuid, sync_version, sync_state, deleted_at) "
                           "VALUES (?, 1, ?, ?, ?, ?, 'pending', NULL)",
                       {name, t, t, u, v + 1});
            rowId = db.lastInsertId();
        }
        // Reads the row back so the payload carries the stored id and column defaults and not just
        // the values written.
        const auto stored = db.queryRow("SELECT * FROM " + table + " WHERE id = ?", {rowId});
        _queueRawSync(tx, v, entityType, u, t, "upsert", lookupPayload(*stored));
        return rowId;
    });
}

// Archiving keeps the row: it sets active = 0 and deleted_at, raises the version, and queues a
// delete operation carrying a deletion marker.
void AppDatabase::archiveLookup(const std::string& table, std::int64_t id) {
    const std::string entityType = lookupEntityType(table);
    Database& db = database();
    inTransaction(db, [&](Transaction& tx) {
        const std::string t = clock_.localNow();
        const auto row = db.queryRow("SELECT * FROM " + table + " WHERE id = ?", {id});
        if (!row) throw InvalidStateError("السجل غير موجود");
        const std::string u = hasUuid((*row)["sync_uuid"]) ? (*row)["sync_uuid"].text() : newSyncUuid();
        // sync_version is NOT NULL DEFAULT 1, so a stored row always has one.
        const std::int64_t v = (*row)["sync_version"].isNull() ? 1 : (*row)["sync_version"].toInt();
        db.execute("UPDATE " + table +
                       " SET active = 0, updated_at = ?, sync_uuid = ?, sync_version = ?, sync_state = 'pending', "
                       "deleted_at = ? WHERE id = ?",
                   {t, u, v + 1, t, id});
        _queueRawSync(tx, v, entityType, u, t, "delete", deletionMarker(u, t));
    });
}

Rows AppDatabase::warehouses() {
    return database().query("SELECT * FROM warehouses WHERE active = 1 ORDER BY name");
}

// The name is trimmed first, so "  " is rejected. A duplicate name fails on the UNIQUE constraint.
// This method queues no outbox row.
std::int64_t AppDatabase::saveWarehouse(const std::string& name) {
    const std::string n = trimmed(name);
    if (n.empty()) throw InvalidInputError("اسم المستودع مطلوب");
    Database& db = database();
    return inTransaction(db, [&](Transaction&) {
        const std::string t = clock_.localNow();
        db.execute("INSERT INTO warehouses(name, active, created_at, updated_at) VALUES (?, 1, ?, ?)", {n, t, t});
        return db.lastInsertId();
    });
}

// The whole setting must parse as an integer: "12" gives 12. Empty text, "2x", " 2" (from_chars
// accepts no leading blank) and values that overflow int64 all give 1.
std::int64_t AppDatabase::activeWarehouseId() {
    const std::string text = setting("active_warehouse_id");
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 1;
    return id;
}

}  // namespace tavlo
