/*
 * Applies one pulled operation inside the caller's transaction. _applyRemote first drops
 * operations this device pushed itself, then dispatches on entityType. Money and stock events go
 * to BusinessService, store_setting goes to _applyRemoteStoreSetting, and the five catalogue types
 * go to applyCatalogue, which uses the catalogueTable description to insert or update the row. Any
 * other type is ignored. Catalogue rows and settings share one rule: a local row still pending, or
 * already at this version or a later one, is left as it is.
 */
#include "sync/remote_applier.h"

#include <map>
#include <vector>

#include "business/business_service.h"
#include "business/values_map.h"
#include "store/app_database.h"
#include "sync/payload_fields.h"
#include "util/clock.h"
#include "util/errors.h"

namespace tavlo {

namespace {

// Describes one catalogue entity: its table, which payload fields may be copied, and the values a
// newly inserted row gets when the payload lacks them.
struct CatalogueTable {
    const char* table;
    std::vector<const char*> fields;  // payload fields copied into the row
    std::vector<std::pair<const char*, Value>> defaults;  // for a new row
};

const CatalogueTable* catalogueTable(const std::string& entityType) {
    // Built once on first use; the returned pointer stays valid because the static map is never
    // changed.
    static const std::map<std::string, CatalogueTable> tables = {
        {"product",
         {"products",
          {"name", "sku", "barcode", "category", "sale_price", "wholesale_price", "cost_price", "quantity", "low_stock",
           "unit", "active", "created_at", "updated_at", "base_unit", "purchase_unit", "sale_unit", "purchase_factor",
           "sale_factor", "warehouse_id", "origin_device_uuid"},
          {{"name", "منتج متزامن"},
           {"category", "عام"},
           {"sale_price", 0.0},
           {"cost_price", 0.0},
           {"quantity", 0.0},
           {"low_stock", 5.0},
           {"unit", "قطعة"}}}},
        {"customer",
         {"customers",
          {"name", "phone", "address", "notes", "active", "created_at", "updated_at", "origin_device_uuid"},
          {{"name", "حساب متزامن"}, {"balance", 0.0}}}},
        {"supplier",
         {"suppliers",
          {"name", "phone", "address", "notes", "active", "created_at", "updated_at", "origin_device_uuid"},
          {{"name", "حساب متزامن"}, {"balance", 0.0}}}},
        {"category",
         {"categories", {"name_ar", "name_en", "active", "created_at", "updated_at", "origin_device_uuid"},
          {{"name_ar", "سجل متزامن"}}}},
        {"unit",
         {"units", {"name_ar", "name_en", "active", "created_at", "updated_at", "origin_device_uuid"},
          {{"name_ar", "سجل متزامن"}}}},
    };
    const auto it = tables.find(entityType);
    return it == tables.end() ? nullptr : &it->second;
}

// Only these keys, or any key beginning "receipt_", may be set from the cloud; any other key is
// ignored.
bool acceptedSettingKey(const std::string& key) {
    static const char* const keys[] = {"business_name", "business_phone", "business_address", "receipt_footer",
                                       "currency",      "lbp_per_usd",    "opening_balance"};
    if (key.starts_with("receipt_")) return true;
    for (const char* k : keys)
        if (key == k) return true;
    return false;
}

// A missing or null version is refused, because the version decides whether the operation is
// stale.
std::int64_t requiredVersion(const Json& operation) {
    const auto v = remote::integer(operation, "version");
    if (!v) remote::badField("version");
    return *v;
}

}  // namespace

void RemoteApplier::_applyRemote(Transaction& tx, const Json& operation, const std::string& ownDeviceId) {
    if (!operation.is_object()) remote::badField("operation");
    const Value origin = remote::scalar(operation, "originDeviceId");
    // With an empty ownDeviceId nothing is skipped. The origin is compared as text, so a numeric
    // originDeviceId can still match.
    if (!ownDeviceId.empty() && !origin.isNull() && origin.toText() == ownDeviceId) return;

    // A missing entityType becomes empty text, which matches no branch, so the operation is
    // ignored rather than refused.
    const std::string entityType = remote::text(operation, "entityType").value_or("");
    const Json payload = remote::object(operation, "payload");  // a copy, as the appliers may not change the page
    if (entityType == "sale") return business_.applyRemoteSaleEvent(tx, payload);
    if (entityType == "purchase") return business_.applyRemotePurchaseEvent(tx, payload);
    if (entityType == "sale_return") return business_.applyRemoteSaleReturnEvent(tx, payload);
    if (entityType == "purchase_return") return business_.applyRemotePurchaseReturnEvent(tx, payload);
    if (entityType == "stock_movement") return business_.applyRemoteStockMovementEvent(tx, payload);
    if (entityType == "customer_payment" || entityType == "supplier_payment" || entityType == "customer_adjustment" ||
        entityType == "supplier_adjustment" || entityType == "cash_adjustment" || entityType == "expense" ||
        entityType == "cash_closing")
        return business_.applyRemoteMoneyEvent(tx, entityType, payload);
    if (entityType == "store_setting") return _applyRemoteStoreSetting(tx, operation);
    // catalogueTable returns null for unknown types, which is also what lets applyCatalogue
    // dereference it without a check.
    if (catalogueTable(entityType)) return applyCatalogue(tx, entityType, operation);
    // Anything else is not for this version of the program: ignored.
}

void RemoteApplier::applyCatalogue(Transaction& tx, const std::string& entityType, const Json& operation) {
    const CatalogueTable& t = *catalogueTable(entityType);
    Database& db = tx.db();
    // An empty uuid is treated like a missing one and refused, since the row could not be found
    // again.
    const std::string uuid = remote::nonEmptyText(operation, "entityUuid").value_or("");
    if (uuid.empty()) remote::badField("entityUuid");
    const std::int64_t version = requiredVersion(operation);
    const Json& payload = remote::object(operation, "payload");

    const auto local = db.queryRow(std::string("SELECT id, sync_state, sync_version FROM ") + t.table +
                                       " WHERE sync_uuid = ?",
                                   {uuid});
    // A local change not yet pushed wins over the remote one, and a replayed or older operation is
    // dropped. For example, with local version 3, an incoming version 3 is skipped and version 4
    // is applied.
    if (local && ((*local)["sync_state"].toText() == "pending" || (*local)["sync_version"].toInt() >= version)) return;

    Json values = Json::object();
    for (const char* field : t.fields) {
        // Only fields the payload actually carries are written, so an update leaves other columns
        // as they are.
        if (!payload.contains(field)) continue;
        if (local && std::string(field) == "quantity") continue;  // stock on hand is never overwritten
        values[field] = toJson(remote::scalar(payload, field));
    }
    const std::optional<std::string> deletedAt = remote::text(operation, "deletedAt");
    values["sync_uuid"] = uuid;
    values["sync_version"] = version;
    values["sync_state"] = "synced";
    values["deleted_at"] = deletedAt ? Json(*deletedAt) : Json(nullptr);
    // A deletion always deactivates the row. Otherwise a payload without an active value (absent
    // or null) makes the row active, while an explicit value was already copied above.
    if (deletedAt)
        values["active"] = 0;
    else if (!payload.contains("active") || payload["active"].is_null())
        values["active"] = 1;
    const auto updatedAt = remote::text(payload, "updated_at");
    // A non-string updated_at is refused by text; an absent one falls back to the current time.
    values["updated_at"] = updatedAt ? *updatedAt : clock_.utcNow();

    if (!local) {
        // Defaults fill only keys the payload did not supply, and apply only to new rows.
        for (const auto& [key, value] : t.defaults)
            if (!values.contains(key)) values[key] = toJson(value);
        if (!values.contains("created_at")) values["created_at"] = clock_.utcNow();
        insertValues(db, t.table, values);
    } else {
        updateValues(db, t.table, (*local)["id"].toInt(), values);
    }
}

// A key outside the accepted set is dropped before the version is read, so such an operation is
// never refused for a missing version.
void RemoteApplier::_applyRemoteStoreSetting(Transaction& tx, const Json& operation) {
    Database& db = tx.db();
    const Json& payload = remote::object(operation, "payload");
    const std::string key = remote::text(payload, "key").value_or("");
    if (!acceptedSettingKey(key)) return;
    const std::int64_t version = requiredVersion(operation);
    const auto local = db.queryRow("SELECT sync_state, sync_version FROM settings WHERE key = ?", {key});
    // Same rule as for catalogue rows: a pending local setting or one at the same or a later
    // version is kept.
    if (local && ((*local)["sync_state"].toText() == "pending" || (*local)["sync_version"].toInt() >= version)) return;
    const Value value = remote::scalar(payload, "value");
    // INSERT OR REPLACE rewrites the whole settings row for the key, taking the uuid from the
    // operation and the time from the payload, or now when the payload has none.
    db.execute(
        "INSERT OR REPLACE INTO settings(key, value, sync_uuid, sync_version, sync_state, updated_at) "
        "VALUES (?, ?, ?, ?, 'synced', ?)",
        {key, value.toText(), remote::scalar(operation, "entityUuid"), version,
         remote::text(payload, "updated_at").value_or(clock_.utcNow())});
}

}  // namespace tavlo
