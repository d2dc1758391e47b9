// BusinessService: products, customers and suppliers.

#include <cctype>

#include "business/business_service.h"
#include "business/values_map.h"
#include "sync/payloads.h"
#include "text/barcode.h"
#include "text/utf8.h"
#include "util/errors.h"

namespace tavlo {

namespace {

// Message texts for the errors thrown below; kBadProduct covers every product validation failure,
// from a map that is not an object to a price that is not a number.
const char* kBadProduct = "بيانات المنتج غير صالحة";
const char* kProductMissing = "المنتج غير موجود";
const char* kBadParty = "بيانات الحساب غير صالحة";
const char* kBadPartyType = "نوع الحساب غير صالح";
const char* kPartyMissing = "الحساب غير موجود";

// Strings come back as their content and null as an empty string; anything else comes back as its
// JSON text, so a barcode sent as the number 123 becomes "123".
std::string textOf(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return v.dump();
}

std::string trimmedName(const Json& values) {
    // A missing name gives an empty string, which both saveProduct and saveParty refuse; white
    // space around the name is removed before that check, so "  " also counts as empty.
    return values.contains("name") ? std::string(trimWhiteSpace(textOf(values["name"]))) : std::string();
}

// A number of the values map; `fallback` when absent or null. Anything else
// than a number is refused with `message`.
double numberOf(const Json& values, const char* key, double fallback, const char* message) {
    // Absence and null are treated alike, so {"sale_price": null} falls back to the default
    // exactly like a map without the key.
    if (!values.contains(key) || values[key].is_null()) return fallback;
    if (!values[key].is_number()) throw InvalidInputError(message);
    return values[key].get<double>();
}

// Only a non-empty text value counts as an identity; a null, numeric or empty sync_uuid does not.
bool hasUuid(const Value& v) { return v.isText() && !v.text().empty(); }

std::string keptOrNewUuid(const std::optional<Row>& stored) {
    // An edit keeps the stored identity across saves and archives; a new row, or a stored row
    // without a usable uuid, gets a fresh one from AppDatabase::newSyncUuid.
    return stored && hasUuid((*stored)["sync_uuid"]) ? (*stored)["sync_uuid"].text() : AppDatabase::newSyncUuid();
}

// The stored sync_version, or `missing` when there is no stored row or value.
std::int64_t storedVersion(const std::optional<Row>& stored, std::int64_t missing) {
    // Saves pass 0 so a new row is written as version 1; archives pass 1, so a stored row with a
    // null version is archived as version 2.
    return stored && !(*stored)["sync_version"].isNull() ? (*stored)["sync_version"].toInt() : missing;
}

// Only the exact lowercase strings map to a table; any other type, "Customer" included, gives
// nullptr, which each caller turns into an error before any database work.
const char* partyTable(const std::string& type) {
    if (type == "customer") return "customers";
    if (type == "supplier") return "suppliers";
    return nullptr;
}

// Upper-cases byte by byte for audit references such as "CUSTOMER-12"; the cast to unsigned char
// keeps bytes above 127 from reaching std::toupper as negative values.
std::string upper(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Creates a product when productId is absent and edits the stored row otherwise. All checks of the
// map run before post; the write, the stock adjustment, the audit and the sync entry then run in
// one post callback, whose returned id is the result.
std::int64_t BusinessService::saveProduct(const Json& values, std::optional<std::int64_t> userId,
                                          std::optional<std::int64_t> productId) {
    if (!values.is_object()) throw InvalidInputError(kBadProduct);
    const std::string name = trimmedName(values);
    const double salePrice = numberOf(values, "sale_price", 0, kBadProduct);
    const double costPrice = numberOf(values, "cost_price", 0, kBadProduct);
    const double purchaseFactor = numberOf(values, "purchase_factor", 1, kBadProduct);
    const double saleFactor = numberOf(values, "sale_factor", 1, kBadProduct);
    // Read here only so a non-numeric quantity is refused before post; the value itself is read
    // again after the upsert, with the stored stock as its fallback.
    numberOf(values, "quantity", 0, kBadProduct);
    // Prices may be 0 but the two unit factors must be strictly greater than 0, since a factor
    // converts between purchase or sale units and base units.
    if (name.empty() || salePrice < 0 || costPrice < 0 || purchaseFactor <= 0 || saleFactor <= 0)
        throw InvalidInputError(kBadProduct);

    return post([&](Posting& p) {
        Database& db = p.db;
        std::optional<Row> stored;
        if (productId) {
            stored = db.queryRow("SELECT * FROM products WHERE id = ?", {*productId});
            // Editing an unknown id stops here rather than inserting a new product.
            if (!stored) throw InvalidStateError(kProductMissing);
        }

        // The row starts as a copy of the whole map, so every key the caller sent reaches
        // checkValuesMap, not only the ones this method sets.
        Json row = values;
        row["name"] = name;
        // An edit that does not mention the barcode keeps the stored one.
        if (!stored || values.contains("barcode")) {
            const std::string barcode =
                normalizeBarcode(values.contains("barcode") ? textOf(values["barcode"]) : std::string());
            // An empty normalized barcode skips the duplicate check and is stored as NULL, so
            // products without a barcode never clash with one another.
            if (!barcode.empty()) {
                const auto other = db.queryRow(
                    "SELECT name FROM products WHERE active = 1 AND barcode = ? AND id <> ? LIMIT 1",
                    {barcode, productId ? Value(*productId) : Value(-1)});
                // The message ends with the name of the product that already holds the barcode.
                if (other) throw InvalidStateError("الباركود مستخدم للمنتج " + (*other)["name"].toText());
            }
            row["barcode"] = barcode.empty() ? Json(nullptr) : Json(barcode);
        }
        // base is the version before this save, for example 3 for a stored row at version 3; the
        // row is written as 4 and the queued change carries 3.
        const std::int64_t base = storedVersion(stored, 0);
        row["updated_at"] = p.now;
        row["sync_uuid"] = keptOrNewUuid(stored);
        row["sync_version"] = base + 1;
        row["sync_state"] = "pending";
        // Every save clears deleted_at, but an edit does not set active, so saving an archived
        // product leaves it inactive.
        row["deleted_at"] = nullptr;
        if (!stored) {
            // A new product without a warehouse_id, or with a null one, goes to the store's active
            // warehouse; an edit leaves the column as the map gives it.
            if (!row.contains("warehouse_id") || row["warehouse_id"].is_null())
                row["warehouse_id"] = store_.activeWarehouseId();
            row["active"] = 1;
            row["created_at"] = p.now;
        }
        // The list names keys the map may not carry, so a caller cannot write the primary key
        // through the values map.
        checkValuesMap(db, "products", row, {"id"});

        // With a stored row the upsert targets productId; otherwise it inserts, and in both cases
        // the row id comes back.
        const std::int64_t id =
            upsertValues(db, "products", stored ? productId : std::optional<std::int64_t>(), row);

        // A quantity the map leaves out keeps the stored stock.
        const double oldQuantity = stored ? (*stored)["quantity"].toDouble() : 0;
        const double newQuantity = numberOf(values, "quantity", oldQuantity, kBadProduct);
        const double unitCost = numberOf(values, "cost_price", stored ? (*stored)["cost_price"].toDouble() : 0, kBadProduct);
        const std::string reference = rowReference("PRODUCT-", id);
        // Example: stored stock 10 and map quantity 7 give change -3, so the movement records 0
        // in, 3 out and a balance of 7; a map without quantity gives change 0 and no movement.
        const double change = newQuantity - oldQuantity;
        if (change != 0)
            _movement(p.tx, id, "adjustment", id, reference, change > 0 ? change : 0, change < 0 ? -change : 0,
                      newQuantity, unitCost, userId, p.now);

        // Edits audit the stored row as old values; creates audit null. The new values are the
        // prepared row, not the row read back.
        _audit(p.tx, userId, stored ? "edit_product" : "create_product", "product", id, reference,
               stored ? toJson(*stored) : Json(nullptr), row, p.now);

        // The row is read back after the write so the sync payload carries what the table holds,
        // including columns the map did not mention.
        const Row written = *db.queryRow("SELECT * FROM products WHERE id = ?", {id});
        sync_.queueInTransaction(p.tx, base, "product", written["sync_uuid"].text(), p.now, "upsert",
                                 _syncPayload(written));
        return id;
    });
}

// Archives without removing the row: sets active to 0 and deleted_at, raises the version and
// queues a "delete" change with a deletion marker under the kept uuid.
void BusinessService::archiveProduct(std::int64_t productId, std::optional<std::int64_t> userId) {
    post([&](Posting& p) {
        const auto stored = p.db.queryRow("SELECT * FROM products WHERE id = ?", {productId});
        if (!stored) throw InvalidStateError(kProductMissing);
        const std::string uuid = keptOrNewUuid(stored);
        const std::int64_t base = storedVersion(stored, 1);
        p.db.execute(
            "UPDATE products SET active = 0, updated_at = ?, deleted_at = ?, sync_uuid = ?, sync_version = ?, "
            "sync_state = 'pending' WHERE id = ?",
            {p.now, p.now, uuid, base + 1, productId});
        _audit(p.tx, userId, "deactivate_product", "product", productId, rowReference("PRODUCT-", productId),
               toJson(*stored), Json{{"active", 0}}, p.now);
        sync_.queueInTransaction(p.tx, base, "product", uuid, p.now, "delete", deletionMarker(uuid, p.now));
    });
}

// Creates or edits a customer or supplier in the table chosen by type; new customers may instead
// resolve to an existing one by name, in which case nothing is written and that id is returned.
std::int64_t BusinessService::saveParty(const Json& values, const std::string& type,
                                        std::optional<std::int64_t> userId, std::optional<std::int64_t> id) {
    const char* table = partyTable(type);
    if (!table || !values.is_object()) throw InvalidInputError(kBadParty);
    const std::string name = trimmedName(values);
    if (name.empty()) throw InvalidInputError(kBadParty);

    // Merging applies only to new customers: a trimmed name equal, ignoring case, to an active
    // customer's trimmed name returns that customer's id, and the rest of the values map is
    // ignored. Suppliers and edits never merge.
    const bool mayMerge = type == "customer" && !id;
    const std::string findSame =
        "SELECT id FROM customers WHERE active = 1 AND LOWER(TRIM(name)) = LOWER(?) ORDER BY id LIMIT 1";
    if (mayMerge) {
        // The first lookup runs outside post so a match returns without starting it; the lookup
        // inside post repeats it so a customer added between the two is still found.
        const Value existing = store_.database().scalar(findSame, {name});
        if (!existing.isNull()) return existing.toInt();
    }

    return post([&](Posting& p) {
        Database& db = p.db;
        if (mayMerge) {
            const Value existing = db.scalar(findSame, {name});
            if (!existing.isNull()) return existing.toInt();
        }
        std::optional<Row> stored;
        if (id) {
            stored = db.queryRow(std::string("SELECT * FROM ") + table + " WHERE id = ?", {*id});
            if (!stored) throw InvalidStateError(kPartyMissing);
        }
        const std::int64_t base = storedVersion(stored, 0);
        Json row = values;
        row["name"] = name;
        row["updated_at"] = p.now;
        row["sync_uuid"] = keptOrNewUuid(stored);
        row["sync_version"] = base + 1;
        row["sync_state"] = "pending";
        row["deleted_at"] = nullptr;
        if (!stored) {
            // A new party always starts at balance 0 whatever the map says; an edit never touches
            // the stored balance here.
            row["balance"] = 0.0;
            row["active"] = 1;
            row["created_at"] = p.now;
        }
        // The balance is the sum of the party's ledger; a values map never sets it.
        checkValuesMap(db, table, row, stored ? std::initializer_list<std::string_view>{"id", "balance"}
                                              : std::initializer_list<std::string_view>{"id"});

        const std::int64_t partyId = upsertValues(db, table, stored ? id : std::optional<std::int64_t>(), row);

        const Row written = *db.queryRow(std::string("SELECT * FROM ") + table + " WHERE id = ?", {partyId});
        // The sync entity type is the party type itself, "customer" or "supplier", queued with the
        // version before this save as its base.
        sync_.queueInTransaction(p.tx, base, type, written["sync_uuid"].text(), p.now, "upsert",
                                 _partySyncPayload(written));
        // The action becomes for example "edit_supplier", and the reference "SUPPLIER-7" for party
        // 7.
        _audit(p.tx, userId, (stored ? "edit_" : "create_") + type, type, partyId,
               upper(type) + "-" + std::to_string(partyId), stored ? toJson(*stored) : Json(nullptr), row, p.now);
        return partyId;
    });
}

// Same soft archive as archiveProduct, for the party table chosen by type; an unknown type is
// refused with its own message before post starts.
void BusinessService::archiveParty(std::int64_t id, const std::string& type, std::optional<std::int64_t> userId) {
    const char* table = partyTable(type);
    if (!table) throw InvalidInputError(kBadPartyType);
    post([&](Posting& p) {
        const auto stored = p.db.queryRow(std::string("SELECT * FROM ") + table + " WHERE id = ?", {id});
        if (!stored) throw InvalidStateError(kPartyMissing);
        const std::string uuid = keptOrNewUuid(stored);
        const std::int64_t base = storedVersion(stored, 1);
        p.db.execute(std::string("UPDATE ") + table +
                         " SET active = 0, updated_at = ?, deleted_at = ?, sync_uuid = ?, sync_version = ?, "
                         "sync_state = 'pending' WHERE id = ?",
                     {p.now, p.now, uuid, base + 1, id});
        sync_.queueInTransaction(p.tx, base, type, uuid, p.now, "delete", deletionMarker(uuid, p.now));
        _audit(p.tx, userId, "deactivate_" + type, type, id, upper(type) + "-" + std::to_string(id), toJson(*stored),
               Json{{"active", 0}}, p.now);
    });
}

}  // namespace tavlo
