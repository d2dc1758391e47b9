// Outbox rows queued by business operations, payload shapes and the retry
// schedule.

#include <gtest/gtest.h>

#include "store/database.h"
#include "support/store_fixture.h"
#include "sync/payloads.h"
#include "sync/retry_schedule.h"
#include "sync/sync_repository.h"
#include "util/crypto.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

// Keys come out in the Json object's own iteration order, so comparing these vectors checks key
// order as well as key names.
std::vector<std::string> keysOf(const Json& j) {
    std::vector<std::string> k;
    for (const auto& [key, v] : j.items()) k.push_back(key);
    return k;
}

TEST(Outbox, QueuedRowCarriesTheHashOfItsPayload) {
    StoreFixture s;
    SyncRepository repo;
    // One value of each JSON kind: string, floating-point number, integer, null, non-Latin text
    // and boolean.
    Json payload = Json::object();
    payload["event_uuid"] = "e-1";
    payload["amount"] = 20.0;
    payload["count"] = 3;
    payload["note"] = nullptr;
    payload["name"] = "زبون";
    payload["debit"] = true;
    inTransaction(s.db(), [&](Transaction& tx) {
        // In the row checked below, 0 lands in base_version, "e-1" in entity_uuid and the
        // timestamp in both created_at and updated_at.
        repo.queueInTransaction(tx, 0, "customer_adjustment", "e-1", "2025-03-14T09:26:53.589793", "event", payload);
    });
    const auto row = s.db().query("SELECT * FROM sync_outbox")[0];
    const std::string text = row["payload_json"].text();
    // The compact text keeps insertion order, writes the double as 20.0 and the integer as 3, and
    // leaves the non-Latin text unescaped. The hash is computed over exactly this text.
    EXPECT_EQ(text, R"({"event_uuid":"e-1","amount":20.0,"count":3,"note":null,"name":"زبون","debit":true})");
    const auto digest = sha256(text);
    EXPECT_EQ(row["payload_hash"].toText(), toHex(digest.data(), digest.size()));
    // SHA-256 gives 32 bytes, which is 64 hex characters.
    EXPECT_EQ(row["payload_hash"].toText().size(), 64u);
    EXPECT_EQ(row["entity_uuid"].toText(), "e-1");
    EXPECT_EQ(row["base_version"].toInt(), 0);
    EXPECT_EQ(row["status"].toText(), "pending");
    EXPECT_EQ(row["attempts"].toInt(), 0);
    EXPECT_TRUE(row["next_attempt_at"].isNull());
    // A new row has no retry scheduled and no error recorded.
    EXPECT_TRUE(row["last_error_code"].isNull());
    EXPECT_EQ(row["created_at"].toText(), "2025-03-14T09:26:53.589793");
    EXPECT_EQ(row["updated_at"].toText(), "2025-03-14T09:26:53.589793");
    // Each queued row gets its own generated operation identity of 36 characters.
    EXPECT_EQ(row["operation_uuid"].toText().size(), 36u);
}

TEST(Outbox, RolledBackWithTheChangeItRecords) {
    StoreFixture s;
    SyncRepository repo;
    EXPECT_THROW(inTransaction(s.db(),
                               [&](Transaction& tx) {
                                   repo.queueInTransaction(tx, 0, "sale", "e", "t", "event", Json::object());
                                   throw std::runtime_error("later step failed");
                               }),
                 std::runtime_error);
    // The outbox insert shares the caller's transaction, so when a later step throws, no outbox
    // row is left without its change.
    EXPECT_EQ(s.db().scalar("SELECT COUNT(*) FROM sync_outbox").toInt(), 0);
    // An operation type the table refuses fails the caller's transaction.
    EXPECT_THROW(inTransaction(s.db(),
                               [&](Transaction& tx) {
                                   s.db().exec("UPDATE products SET quantity = 0");
                                   repo.queueInTransaction(tx, 0, "sale", "e", "t", "update", Json::object());
                               }),
                 DatabaseError);
    // The product update ran before the refused insert. The sum is back to the seeded 20 + 40 + 8
    // = 68, so the whole transaction was rolled back, not only the outbox insert.
    EXPECT_EQ(s.db().scalar("SELECT SUM(quantity) FROM products").toDouble(), 68);
}

TEST(Payloads, RemoveTheColumnsThatStayOnThisDevice) {
    StoreFixture s;
    auto& db = s.db();
    const Row product = *db.queryRow("SELECT * FROM products WHERE id = 1");
    // The payload drops the local id and sync_state; the other keys keep the table's column order.
    EXPECT_EQ(keysOf(_syncPayload(product)),
              (std::vector<std::string>{"name", "sku", "barcode", "category", "sale_price", "cost_price", "quantity",
                                        "low_stock", "unit", "active", "created_at", "wholesale_price", "updated_at",
                                        "warehouse_id", "base_unit", "purchase_unit", "sale_unit", "purchase_factor",
                                        "sale_factor", "sync_uuid", "sync_version", "origin_device_uuid",
                                        "deleted_at"}));
    const Json p = _syncPayload(product);
    EXPECT_EQ(compactJson(p["sale_price"]), "4.5");
    EXPECT_EQ(compactJson(p["quantity"]), "20.0") << "REAL columns keep a fraction";
    // Numbers follow the column type, not the stored value: a REAL column is written with a
    // fraction even when whole.
    EXPECT_EQ(compactJson(p["active"]), "1") << "INTEGER columns do not";

    db.exec("INSERT INTO customers(name, created_at, balance) VALUES ('c', 't', 12.5)");
    db.exec("INSERT INTO suppliers(name, created_at, balance) VALUES ('s', 't', 3)");
    // The customer payload leaves out id, balance and sync_state.
    EXPECT_EQ(keysOf(_partySyncPayload(*db.queryRow("SELECT * FROM customers"))),
              (std::vector<std::string>{"name", "phone", "address", "notes", "created_at", "active", "updated_at",
                                        "sync_uuid", "sync_version", "origin_device_uuid", "deleted_at"}));
    // The supplier keys follow the suppliers table's own column order, with active before
    // created_at.
    EXPECT_EQ(keysOf(_partySyncPayload(*db.queryRow("SELECT * FROM suppliers"))),
              (std::vector<std::string>{"name", "phone", "address", "notes", "active", "created_at", "updated_at",
                                        "sync_uuid", "sync_version", "origin_device_uuid", "deleted_at"}));

    db.exec(R"(
INSERT INTO sales(id, invoice_no, customer_id, customer_name, total, paid, payment_method, created_at)
  VALUES (1, '1', NULL, 'عميل نقدي', 9, 9, 'نقدي', 't');
INSERT INTO sale_items(sale_id, product_id, product_name, quantity, price, total) VALUES (1, 1, 'دفتر', 2, 4.5, 9);
)");
    // The local customer_id is left out while customer_name is kept.
    EXPECT_EQ(keysOf(_financialRowPayload(*db.queryRow("SELECT * FROM sales"))),
              (std::vector<std::string>{"invoice_no", "customer_name", "total", "paid", "payment_method", "created_at",
                                        "status", "price_mode", "cost_total", "notes", "updated_at", "version",
                                        "due_date", "sync_uuid", "sync_version", "origin_device_uuid", "deleted_at"}));
    const Row item = *db.queryRow(
        "SELECT si.*, p.sync_uuid AS product_sync_uuid FROM sale_items si JOIN products p ON p.id = si.product_id");
    // The row has the product's sync_uuid joined in as product_sync_uuid. The payload drops id,
    // sale_id and product_id and adds product_uuid last, equal to that identity.
    const Json itemPayload = _financialRowPayload(item);
    EXPECT_EQ(keysOf(itemPayload),
              (std::vector<std::string>{"product_name", "quantity", "price", "total", "cost_price", "conversion_factor",
                                        "base_quantity", "sync_uuid", "sync_version", "origin_device_uuid",
                                        "deleted_at", "product_uuid"}));
    EXPECT_EQ(itemPayload["product_uuid"], product["sync_uuid"].text());

    db.exec(R"(
INSERT INTO stocktakes(id, stocktake_no, status, created_at, user_id) VALUES (1, 'ST-1', 'confirmed', 't', 4);
INSERT INTO stocktake_items(stocktake_id, product_id, system_quantity, counted_quantity, difference) VALUES (1, 1, 20, 18, -2);
)");
    // The local user_id is left out.
    EXPECT_EQ(keysOf(_financialRowPayload(*db.queryRow("SELECT * FROM stocktakes"))),
              (std::vector<std::string>{"stocktake_no", "status", "note", "created_at", "confirmed_at", "sync_uuid",
                                        "sync_version", "origin_device_uuid", "deleted_at"}));
    // The local stocktake_id and product_id are left out, so the item carries only counts, cost
    // and sync columns.
    EXPECT_EQ(keysOf(_financialRowPayload(*db.queryRow("SELECT * FROM stocktake_items"))),
              (std::vector<std::string>{"system_quantity", "counted_quantity", "difference", "unit_cost", "sync_uuid",
                                        "sync_version", "origin_device_uuid", "deleted_at"}));
    EXPECT_EQ(keysOf(lookupPayload(*db.queryRow("SELECT * FROM units"))),
              (std::vector<std::string>{"name_ar", "name_en", "active", "created_at", "updated_at", "sync_uuid",
                                        "sync_version", "origin_device_uuid", "deleted_at"}));
}

TEST(RetrySchedule, DelayGrowsThenStaysAtAnHour) {
    // Delay in minutes for each attempt: 1, 2, 5, 15 and 30, then capped at 60 from the sixth
    // attempt on, even at attempt 100.
    const std::pair<int, int> cases[] = {{1, 1}, {2, 2}, {3, 5}, {4, 15}, {5, 30}, {6, 60}, {7, 60}, {100, 60}};
    for (const auto& [attempt, minutes] : cases) EXPECT_EQ(retryDelay(attempt).count(), minutes) << attempt;
    EXPECT_EQ(nextAttemptAt(fixedTime(), 1), "2025-03-14T09:27:53.589793Z");
    EXPECT_EQ(nextAttemptAt(fixedTime(), 2), "2025-03-14T09:28:53.589793Z");
    // The schedule adds retryDelay(attempt) to the given time and writes UTC text ending in Z.
    // From 09:26:53.589793, attempt 1 gives 09:27, attempt 2 gives 09:28 and attempt 7 adds 60
    // minutes for 10:26.
    EXPECT_EQ(nextAttemptAt(fixedTime(), 7), "2025-03-14T10:26:53.589793Z");
}

}  // namespace
}  // namespace tavlo::test
