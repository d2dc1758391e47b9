// Creating and upgrading the store: a new file and an upgraded one end with
// the same schema; older files keep their data; a failed upgrade changes
// nothing; newer files are left alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "store/app_database.h"
#include "store/migrations.h"
#include "store/schema.h"
#include "support/store_fixture.h"
#include "support/store_inspect.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;

// TAVLO_TEST_DATA_DIR comes from the build, not from this file; the script is the only way these
// tests get a version 1 store.
const fs::path kVersion1Script = fs::path(TAVLO_TEST_DATA_DIR) / "version1.sql";

// A store directory holding a file built from the version 1 script.
struct OldStore {
    TempDir dir;
    // The clock is pinned to fixedTime(), so timestamps written during an upgrade can be compared
    // with localIsoText or utcIsoText of that same instant.
    ManualClock clock{fixedTime()};
    fs::path file() const { return dir.path() / "tavlo.db"; }
    // The file is built in the constructor, so every OldStore starts at user version 1, as the
    // failed-upgrade test confirms.
    OldStore() { createFromScript(file(), kVersion1Script); }
    // Takes the file to an intermediate version with the real upgrade steps.
    void upgradeTo(int version) {
        // Runs the real steps from 1 up to the given version and stamps that version in the same
        // transaction. Opening the file later then sees it at that version and runs only the
        // remaining steps.
        Database db(file().string());
        Transaction tx(db);
        migrations::runUpgradeSteps(db, clock, 1, version);
        db.setUserVersion(version);
        // The commit is reached only when every step has succeeded.
        tx.commit();
    }
};

TEST(Migrations, FreshAndUpgradedFromVersion1HaveTheSameSchema) {
    StoreFixture fresh;
    OldStore old;
    // Constructing AppDatabase does not by itself upgrade the file. The failed-upgrade test shows
    // the work happening on the database() call, which is where its error is thrown.
    AppDatabase upgraded(StoreLocation::exactly(old.dir.path()), old.clock);

    const auto a = schemaSnapshot(fresh.db());
    const auto b = schemaSnapshot(upgraded.database());
    // Equality of the two snapshots means any change to the fresh-creation path must be matched by
    // an upgrade step, and the other way round.
    EXPECT_EQ(a, b);
    EXPECT_EQ(fresh.db().userVersion(), 11);
    // 11 is the current version that both paths must reach.
    EXPECT_EQ(upgraded.database().userVersion(), 11);

    // 30 tables (and sqlite_sequence), every index of the list present.
    std::set<std::string> tables;
    for (const auto& r : fresh.db().query("SELECT name FROM sqlite_master WHERE type='table'"))
        tables.insert(r["name"].toText());
    // 30 schema tables plus sqlite_sequence, which SQLite creates itself once a table uses
    // AUTOINCREMENT: 30 + 1 = 31.
    EXPECT_EQ(tables.size(), 31u);
    // SQLite's automatic indexes for PRIMARY KEY and UNIQUE constraints have a null sql column, so
    // this filter counts only the indexes the schema creates explicitly.
    const auto indexes = fresh.db().query("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL");
    EXPECT_EQ(indexes.size(), 16u + 22u + 2u);
}

TEST(Migrations, ColumnsEndInTheDocumentedOrder) {
    StoreFixture s;
    auto columnsOf = [&](const std::string& table) {
        std::vector<std::string> names;
        for (const auto& c : s.db().query("PRAGMA table_info(" + table + ")")) names.push_back(c["name"].toText());
        return names;
    };
    const std::vector<std::string> sync = {"sync_uuid", "sync_version", "sync_state", "origin_device_uuid",
                                           "deleted_at"};
    // Takes its argument by value and appends the five sync columns, which come last on each
    // synced table checked here.
    auto withSync = [&](std::vector<std::string> v) {
        v.insert(v.end(), sync.begin(), sync.end());
        return v;
    };
    EXPECT_EQ(columnsOf("products"),
              withSync({"id", "name", "sku", "barcode", "category", "sale_price", "cost_price", "quantity", "low_stock",
                        "unit", "active", "created_at", "wholesale_price", "image_path", "updated_at", "warehouse_id",
                        "base_unit", "purchase_unit", "sale_unit", "purchase_factor", "sale_factor"}));
    EXPECT_EQ(columnsOf("sales"),
              withSync({"id", "invoice_no", "customer_id", "customer_name", "total", "paid", "payment_method",
                        "created_at", "status", "price_mode", "cost_total", "notes", "updated_at", "version",
                        "due_date"}));
    EXPECT_EQ(columnsOf("purchase_items"),
              withSync({"id", "purchase_id", "product_id", "product_name", "quantity", "cost_price", "total",
                        "conversion_factor", "base_quantity", "sale_price", "wholesale_price"}));
    EXPECT_EQ(columnsOf("customers"), withSync({"id", "name", "phone", "address", "notes", "created_at", "active",
                                                "balance", "updated_at"}));
    // settings has its own tail: no origin_device_uuid or deleted_at, and updated_at after
    // sync_state.
    EXPECT_EQ(columnsOf("settings"),
              (std::vector<std::string>{"key", "value", "sync_uuid", "sync_version", "sync_state", "updated_at"}));
    EXPECT_EQ(columnsOf("inventory_movements").back(), "deleted_at");
    // Only the last column and the fourteenth (index 13) of inventory_movements are pinned.
    EXPECT_EQ(columnsOf("inventory_movements")[13], "warehouse_id");
}

TEST(Migrations, FreshStoreHoldsTheSeedRows) {
    StoreFixture s;
    auto& db = s.db();
    // Seed products carry local ISO text of the fixed instant, while cloud_store's created_at
    // below is UTC text of the same instant.
    const std::string now = localIsoText(fixedTime());

    const auto settings = db.query("SELECT key, value, sync_uuid, sync_version, sync_state FROM settings ORDER BY key");
    ASSERT_EQ(settings.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"business_name", "متجري"}, {"currency", "$"}, {"opening_balance", "0"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(settings[i]["key"].toText(), expected[i].first);
        EXPECT_EQ(settings[i]["value"].toText(), expected[i].second);
        // The seed setting identity is recomputed from the key alone, so it is the same on every
        // fresh store.
        EXPECT_EQ(settings[i]["sync_uuid"].toText(), AppDatabase::_settingSyncUuid(expected[i].first));
        EXPECT_EQ(settings[i]["sync_version"].toInt(), 1);
        EXPECT_EQ(settings[i]["sync_state"].toText(), "local");
    }

    // LEFT JOIN with GROUP BY p.id keeps one row per product even without a lot (COUNT(l.id) would
    // then be 0). Each seed product must have exactly one lot holding its whole quantity at its
    // sale price.
    const auto products = db.query(
        "SELECT p.name, p.sku, p.category, p.sale_price, p.cost_price, p.quantity, p.low_stock, p.unit, p.barcode, "
        "p.created_at, COUNT(l.id) AS lots, SUM(l.quantity_remaining) AS lot_qty, MIN(l.retail_price) AS lot_price "
        "FROM products p LEFT JOIN product_price_lots l ON l.product_id = p.id GROUP BY p.id ORDER BY p.id");
    ASSERT_EQ(products.size(), 3u);
    struct P {
        const char *name, *sku, *category;
        double sale, cost, qty;
    };
    const P seeds[] = {{"دفتر ملاحظات", "P-001", "قرطاسية", 4.5, 2.2, 20},
                       {"قلم حبر أزرق", "P-002", "قرطاسية", 1.25, 0.55, 40},
                       {"شاحن هاتف", "P-003", "إكسسوارات", 12, 7, 8}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& p = products[i];
        EXPECT_EQ(p["name"].toText(), seeds[i].name);
        EXPECT_EQ(p["sku"].toText(), seeds[i].sku);
        EXPECT_EQ(p["category"].toText(), seeds[i].category);
        EXPECT_EQ(p["sale_price"], Value(seeds[i].sale));
        EXPECT_EQ(p["cost_price"], Value(seeds[i].cost));
        EXPECT_EQ(p["quantity"], Value(seeds[i].qty));
        EXPECT_EQ(p["low_stock"], Value(5.0));
        EXPECT_EQ(p["unit"].toText(), "قطعة");
        EXPECT_TRUE(p["barcode"].isNull());
        EXPECT_EQ(p["created_at"].toText(), now);
        EXPECT_EQ(p["lots"].toInt(), 1);
        EXPECT_EQ(p["lot_qty"].toDouble(), seeds[i].qty);
        EXPECT_EQ(p["lot_price"].toDouble(), seeds[i].sale);
    }

    std::vector<std::string> categories, units;
    for (const auto& r : db.query("SELECT name_ar FROM categories ORDER BY id")) categories.push_back(r.at(0).toText());
    for (const auto& r : db.query("SELECT name_ar FROM units ORDER BY id")) units.push_back(r.at(0).toText());
    EXPECT_EQ(categories, (std::vector<std::string>{"عام", "قرطاسية", "إكسسوارات"}));
    EXPECT_EQ(units, (std::vector<std::string>{"قطعة", "علبة", "كرتون", "كيلوغرام", "لتر"}));

    const auto wh = db.query("SELECT id, name, active FROM warehouses");
    ASSERT_EQ(wh.size(), 1u);
    EXPECT_EQ(wh[0]["id"].toInt(), 1);
    EXPECT_EQ(wh[0]["name"].toText(), "المستودع الرئيسي");

    const auto cloud = db.query("SELECT * FROM cloud_store");
    ASSERT_EQ(cloud.size(), 1u);
    EXPECT_EQ(cloud[0]["id"].toInt(), 1);
    // 36 characters is the length of a hyphenated UUID in text form.
    EXPECT_EQ(cloud[0]["device_uuid"].toText().size(), 36u);
    EXPECT_EQ(cloud[0]["created_at"].toText(), utcIsoText(fixedTime()));
    EXPECT_TRUE(cloud[0]["store_uuid"].isNull());

    for (const auto& t : schema::kSyncedTables) {
        // The length test also rejects empty strings, which IS NULL alone would let through.
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM " + t + " WHERE sync_uuid IS NULL OR length(sync_uuid) <> 36").toInt(),
                  0)
            << t;
    }
    // Seeding queues nothing for upload.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sync_outbox").toInt(), 0);
}

TEST(Migrations, UpgradeFromVersion1KeepsAndCompletesTheData) {
    OldStore old;
    AppDatabase store(StoreLocation::exactly(old.dir.path()), old.clock);
    auto& db = store.database();

    // Old rows stay, the seed products are not added to an existing store.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM products").toInt(), 3);
    // The version 1 business name is kept rather than replaced by the seed value.
    EXPECT_EQ(db.scalar("SELECT value FROM settings WHERE key = 'business_name'").toText(), "محل النور");
    // Step 5: base units from the unit; base quantities from the quantity.
    const auto rice = db.query("SELECT base_unit, purchase_unit, sale_unit, warehouse_id FROM products WHERE id = 1")[0];
    EXPECT_EQ(rice["base_unit"].toText(), "كيلوغرام");
    EXPECT_EQ(rice["purchase_unit"].toText(), "كيلوغرام");
    EXPECT_EQ(rice["sale_unit"].toText(), "كيلوغرام");
    // Upgraded products are placed in warehouse 1, the single warehouse created by the upgrade.
    EXPECT_EQ(rice["warehouse_id"].toInt(), 1);
    EXPECT_EQ(db.scalar("SELECT base_unit FROM products WHERE id = 2").toText(), "قطعة");
    EXPECT_EQ(db.scalar("SELECT base_quantity FROM sale_items WHERE id = 2"), Value(1.25));
    // Step 9: a lot for every product in stock (archived ones too), none for empty stock.
    const auto lots = db.query("SELECT product_id, retail_price, quantity_remaining FROM product_price_lots ORDER BY id");
    ASSERT_EQ(lots.size(), 2u);
    EXPECT_EQ(lots[0]["product_id"].toInt(), 1);
    // Each lot holds the product's stock as it was in the version 1 file; product 2 has none and
    // gets no lot.
    EXPECT_EQ(lots[0]["quantity_remaining"], Value(12.0));
    EXPECT_EQ(lots[1]["product_id"].toInt(), 3);
    EXPECT_EQ(lots[1]["quantity_remaining"], Value(4.5));
    // Step 6: "Rana" and " rana" became one customer, owning the credit sale.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM customers").toInt(), 2);
    // The credit sale now points at the surviving customer record.
    EXPECT_EQ(db.scalar("SELECT customer_id FROM sales WHERE id = 2").toInt(), 2);
    // Step 10: every row has its own identity.
    for (const auto& t : schema::kSyncedTables)
        EXPECT_EQ(db.scalar("SELECT COUNT(*) - COUNT(DISTINCT sync_uuid) FROM " + t).toInt(), 0) << t;
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM cash_entries WHERE sync_uuid IS NULL").toInt(), 0);
    // Step 11: synchronised keys get their identity, local ones do not.
    EXPECT_EQ(db.scalar("SELECT sync_uuid FROM settings WHERE key = 'receipt_footer'").toText(),
              AppDatabase::_settingSyncUuid("receipt_footer"));
    // The synchronised key's updated_at is UTC text of the pinned clock.
    EXPECT_EQ(db.scalar("SELECT updated_at FROM settings WHERE key = 'receipt_footer'").toText(),
              utcIsoText(fixedTime()));
    EXPECT_TRUE(db.scalar("SELECT sync_uuid FROM settings WHERE key = 'language'").isNull());
}

TEST(Migrations, Version5FileMergesDuplicateCustomers) {
    OldStore old;
    // Steps up to 5 have run, so opening the file runs only the later steps, including the
    // customer merge.
    old.upgradeTo(5);
    {
        Database db(old.file().string());
        // Steps 2 to 5 already ran: a deleted seed category must stay deleted.
        db.exec("DELETE FROM categories WHERE name_ar = 'عام'; DELETE FROM products; DELETE FROM customers;");
        // 'Maya', 'maya ' and 'MAYA' are the same name once case and the trailing space are
        // ignored. Only 10 and 11 are active and get merged into 10; 12 is archived and kept
        // apart; 13 has a different name.
        db.exec(R"(
INSERT INTO customers(id, name, created_at, active, balance) VALUES
  (10, 'Maya', '2024-01-01T00:00:00.000', 1, 10),
  (11, 'maya ', '2024-01-02T00:00:00.000', 1, 5),
  (12, 'MAYA', '2024-01-03T00:00:00.000', 0, 99),
  (13, 'Karim', '2024-01-03T00:00:00.000', 1, 7);
INSERT INTO customer_ledger(id, customer_id, entry_type, reference_type, debit, credit, balance_after, created_at) VALUES
  (1, 10, 'sale', 'sale', 10, 0, 10, '2024-03-02T00:00:00.000'),
  (2, 11, 'sale', 'sale', 6, 0, 6, '2024-03-01T00:00:00.000'),
  (3, 11, 'payment', 'payment', 0, 4, 2, '2024-03-03T00:00:00.000'),
  (4, 13, 'sale', 'sale', 7, 0, 7, '2024-03-01T00:00:00.000');
INSERT INTO sales(id, invoice_no, customer_id, customer_name, total, paid, payment_method, created_at) VALUES
  (20, 'S-20', 11, 'maya ', 6, 0, 'آجل', '2024-03-01T00:00:00.000');
INSERT INTO sale_returns(id, return_no, sale_id, customer_id, total, created_at) VALUES
  (30, 'R-30', 20, 11, 1, '2024-03-04T00:00:00.000');
)");
    }
    AppDatabase store(StoreLocation::exactly(old.dir.path()), old.clock);
    auto& db = store.database();

    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM products").toInt(), 0) << "the seed products are not inserted";
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM categories WHERE name_ar = 'عام'").toInt(), 0);

    const auto customers = db.query("SELECT id, balance, updated_at FROM customers ORDER BY id");
    ASSERT_EQ(customers.size(), 3u);  // 10 (kept), 12 (archived), 13 (untouched)
    EXPECT_EQ(customers[0]["id"].toInt(), 10);
    // Merged balance is 10 + 5 = 15, summing the two active records.
    EXPECT_DOUBLE_EQ(customers[0]["balance"].toDouble(), 15);
    // The surviving record is stamped with local ISO text of the pinned clock.
    EXPECT_EQ(customers[0]["updated_at"].toText(), localIsoText(fixedTime()));
    EXPECT_EQ(customers[1]["id"].toInt(), 12);
    EXPECT_DOUBLE_EQ(customers[1]["balance"].toDouble(), 99);
    EXPECT_DOUBLE_EQ(customers[2]["balance"].toDouble(), 7);

    const auto ledger = db.query(
        "SELECT id, entry_type, reference_type, debit, credit, balance_after, note FROM customer_ledger "
        "WHERE customer_id = 10 ORDER BY created_at, id");
    ASSERT_EQ(ledger.size(), 4u);
    // Running balance after the merge, ordered by created_at: ledger 2 (debit 6) gives 6, ledger 1
    // (debit 10) gives 16, ledger 3 (credit 4) gives 12.
    const std::vector<std::pair<std::int64_t, double>> running = {{2, 6}, {1, 16}, {3, 12}};
    for (std::size_t i = 0; i < running.size(); ++i) {
        EXPECT_EQ(ledger[i]["id"].toInt(), running[i].first);
        EXPECT_DOUBLE_EQ(ledger[i]["balance_after"].toDouble(), running[i].second);
    }
    const auto& settlement = ledger[3];
    EXPECT_EQ(settlement["entry_type"].toText(), "تسوية دمج العملاء");
    EXPECT_EQ(settlement["reference_type"].toText(), "manual");
    // The ledger ends at 12 but the merged balance is 15, so the settlement debits the difference,
    // 3, and ends at 15.
    EXPECT_DOUBLE_EQ(settlement["debit"].toDouble(), 3);
    EXPECT_DOUBLE_EQ(settlement["credit"].toDouble(), 0);
    EXPECT_DOUBLE_EQ(settlement["balance_after"].toDouble(), 15);
    EXPECT_EQ(settlement["note"].toText(), "تسوية تلقائية بعد دمج السجلات المكررة");

    EXPECT_EQ(db.scalar("SELECT customer_id FROM sales WHERE id = 20").toInt(), 10);
    // Both the sale and its return move from the absorbed record 11 to 10.
    EXPECT_EQ(db.scalar("SELECT customer_id FROM sale_returns WHERE id = 30").toInt(), 10);
    // Karim's ledger is not rewritten.
    EXPECT_EQ(db.scalar("SELECT balance_after FROM customer_ledger WHERE id = 4"), Value(7.0));
}

TEST(Migrations, MergeWritesACreditSettlementWhenTheLedgerExceedsTheBalances) {
    OldStore old;
    old.upgradeTo(5);
    {
        Database db(old.file().string());
        db.exec(R"(
DELETE FROM sales; DELETE FROM customers;
INSERT INTO customers(id, name, created_at, active, balance) VALUES
  (1, 'Nour', '2024-01-01T00:00:00.000', 1, 2), (2, 'NOUR', '2024-01-01T00:00:00.000', 1, 0);
INSERT INTO customer_ledger(customer_id, entry_type, reference_type, debit, credit, balance_after, created_at) VALUES
  (2, 'sale', 'sale', 5, 0, 5, '2024-03-01T00:00:00.000');
)");
    }
    AppDatabase store(StoreLocation::exactly(old.dir.path()), old.clock);
    auto& db = store.database();
    const auto rows = db.query("SELECT debit, credit, balance_after FROM customer_ledger ORDER BY created_at, id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_DOUBLE_EQ(rows[1]["debit"].toDouble(), 0);
    // Here the ledger exceeds the balance, so the settlement is a credit of 5 - 2 = 3 that brings
    // the running total back to 2.
    EXPECT_DOUBLE_EQ(rows[1]["credit"].toDouble(), 3);
    EXPECT_DOUBLE_EQ(rows[1]["balance_after"].toDouble(), 2);
    EXPECT_DOUBLE_EQ(db.scalar("SELECT balance FROM customers WHERE id = 1").toDouble(), 2);
}

TEST(Migrations, FailedUpgradeLeavesTheFileUntouched) {
    OldStore old;
    {
        // A stray warehouses table of another shape makes step 3 fail after
        // step 2 has already changed a great deal.
        Database db(old.file().string());
        db.exec("CREATE TABLE warehouses (id INTEGER PRIMARY KEY, label TEXT)");
    }
    // Both the raw bytes and a content dump are kept, so the check catches a rewrite of the file
    // as well as a change to its rows.
    const std::string before = fileBytes(old.file());
    std::vector<std::string> dumpBefore;
    {
        Database db(old.file().string());
        dumpBefore = contentDump(db);
    }
    AppDatabase store(StoreLocation::exactly(old.dir.path()), old.clock);
    EXPECT_THROW(store.database(), DatabaseError);
    EXPECT_THROW(store.database(), DatabaseError) << "the next request tries again and fails the same way";

    // A byte-identical file shows that none of step 2's changes reached disk even though step 2
    // itself succeeded.
    EXPECT_EQ(fileBytes(old.file()), before);
    Database db(old.file().string());
    // The version stamp also stays at 1, so the next open attempts the whole upgrade again.
    EXPECT_EQ(db.userVersion(), 1);
    EXPECT_EQ(contentDump(db), dumpBefore);
}

TEST(Migrations, NewerFileOpensUnchangedAndIsMarkedCurrent) {
    TempDir dir;
    const fs::path file = dir.path() / "tavlo.db";
    {
        Database db(file.string());
        // 12 is above the current version 11.
        db.exec("CREATE TABLE future_things (id INTEGER PRIMARY KEY, what TEXT); INSERT INTO future_things VALUES (1, 'x');"
                "PRAGMA user_version = 12;");
    }
    std::vector<std::string> schemaBefore;
    {
        Database db(file.string());
        schemaBefore = schemaSnapshot(db);
    }
    ManualClock clock(fixedTime());
    AppDatabase store(StoreLocation::exactly(dir.path()), clock);
    auto& db = store.database();
    EXPECT_EQ(db.userVersion(), 11);
    // The file is now stamped 11 while its schema and the unknown table's row are unchanged, so no
    // step was run on it.
    EXPECT_EQ(schemaSnapshot(db), schemaBefore);
    EXPECT_EQ(db.scalar("SELECT what FROM future_things").toText(), "x");
}

TEST(Migrations, ReopeningACurrentStoreChangesNothing) {
    TempDir dir;
    ManualClock clock(fixedTime());
    std::vector<std::string> first;
    {
        AppDatabase store(StoreLocation::exactly(dir.path()), clock);
        // The first open creates and seeds the store.
        first = contentDump(store.database());
    }
    // Five hours later, any timestamp written on reopening would differ; the identical dump shows
    // a current store is not written to again.
    clock.advance(std::chrono::hours(5));
    AppDatabase again(StoreLocation::exactly(dir.path()), clock);
    EXPECT_EQ(contentDump(again.database()), first);
}

TEST(Migrations, AddColumnFollowsTheColumnAddingRule) {
    TempDir dir;
    Database db((dir.path() / "x.db").string());
    db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
    // The first word of the trimmed definition is the column name. Because name exists, the call
    // does nothing, and the existing column keeps its definition although this one adds NOT NULL
    // and a default.
    migrations::addColumn(db, "t", "  name TEXT NOT NULL DEFAULT 'x'");  // exists: skipped
    migrations::addColumn(db, "t", "\tnote   TEXT  ");                   // trimmed, added
    migrations::addColumn(db, "t", "note TEXT");                         // now exists
    std::vector<std::string> cols;
    for (const auto& c : db.query("PRAGMA table_info(t)")) cols.push_back(c["name"].toText());
    // The skipped definition left no mark, and the added column follows existing ones.
    EXPECT_EQ(cols, (std::vector<std::string>{"id", "name", "note"}));
    // The name comparison is exact: a differently cased name is not "the same
    // column" to the rule, and SQLite then refuses the duplicate.
    EXPECT_THROW(migrations::addColumn(db, "t", "Name TEXT"), DatabaseError);
}

}  // namespace
}  // namespace tavlo::test
