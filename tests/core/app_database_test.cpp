// Opening the store: the data folder, carrying over an older file, one
// opening shared by concurrent first requests, the UUID makers, reads of
// settings and lookups, and the constraints the schema enforces.

#include <gtest/gtest.h>

#include <fstream>
#include <latch>
#include <set>
#include <thread>

#include "store/app_database.h"
#include "support/store_fixture.h"
#include "support/store_inspect.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;

// Makes a small valid store at `file` whose business_name tells it apart.
void makeMarkedStore(const fs::path& file, const std::string& marker) {
    // Builds the store in its own temporary folder, so only the finished database file is copied,
    // and the folder is removed when tmp goes out of scope.
    TempDir tmp;
    ManualClock clock(fixedTime());
    {
        // The inner scope closes the store before its file is copied.
        AppDatabase s(StoreLocation::exactly(tmp.path()), clock);
        s.database().execute("UPDATE settings SET value = ? WHERE key = 'business_name'", {marker});
        // Checkpointing the WAL and switching to DELETE journalling puts every write into tavlo.db
        // itself, so copying that one file carries the marker.
        s.database().exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode = DELETE");
    }
    fs::create_directories(file.parent_path());
    // With default options copy_file throws if the target exists; each case uses a fresh root.
    fs::copy_file(tmp.path() / "tavlo.db", file);
}

TEST(AppDatabase, CreatesTheDataFolderWithItsParents) {
    TempDir root;
    ManualClock clock(fixedTime());
    // Four folder levels below the temporary root are missing, and the store has to create each of
    // them.
    AppDatabase store(StoreLocation::exactly(root.path() / "a" / "b" / "Korvel" / "Data"), clock);
    // Calling database() triggers the opening; the next test likewise expects the constructor not
    // to throw and database() to throw.
    store.database();
    EXPECT_TRUE(fs::exists(root.path() / "a" / "b" / "Korvel" / "Data" / "tavlo.db"));
}

TEST(AppDatabase, FolderThatCannotBeCreatedFailsTheOpening) {
    TempDir root;
    // A regular file where a folder is needed makes creating the path below it fail.
    std::ofstream(root.path() / "plain-file") << "x";
    ManualClock clock(fixedTime());
    AppDatabase store(StoreLocation::exactly(root.path() / "plain-file" / "Data"), clock);
    EXPECT_THROW(store.database(), std::exception);
}

TEST(AppDatabase, CopiesTheFirstOlderFileThatExists) {
    struct Case {
        const char* what;
        std::vector<int> present;  // which of the three places hold a file
        int expectedSource;        // -1: a new store
    };
    // Indices refer to places: 0 beside the program (bin), 1 its data sub-folder, 2 the working
    // directory; expectedSource is the index whose marker should be read back.
    const Case cases[] = {
        {"beside the program wins over the working directory", {0, 2}, 0},
        {"beside the program wins over its data folder", {0, 1, 2}, 0},
        {"the data sub-folder comes second", {1, 2}, 1},
        {"the working directory comes last", {2}, 2},
        {"nothing to carry over", {}, -1},
    };
    for (const auto& c : cases) {
        TempDir root;
        // The candidate list is passed in this order; the first file that exists in list order is
        // expected to be copied.
        const std::vector<fs::path> places = {root.path() / "bin" / "tavlo.db", root.path() / "bin" / "data" / "tavlo.db",
                                              root.path() / "cwd" / "tavlo.db"};
        std::map<int, std::string> bytes;
        for (int i : c.present) {
            // Each source gets its own marker, so the business name read back shows which one was
            // copied.
            makeMarkedStore(places[static_cast<std::size_t>(i)], "source " + std::to_string(i));
            // The bytes are kept so the test can check afterwards that each source was read
            // without being moved or changed.
            bytes[i] = fileBytes(places[static_cast<std::size_t>(i)]);
        }
        ManualClock clock(fixedTime());
        AppDatabase store({root.path() / "Data", places}, clock);
        const std::string name = store.setting("business_name");
        // With no source, the business name is the default that a new store seeds.
        EXPECT_EQ(name, c.expectedSource < 0 ? "متجري" : "source " + std::to_string(c.expectedSource)) << c.what;
        for (const auto& [i, b] : bytes)
            EXPECT_EQ(fileBytes(places[static_cast<std::size_t>(i)]), b) << c.what << ": sources stay as they were";
        // The carry-over must leave no .partial file behind in the data folder.
        EXPECT_FALSE(fs::exists(root.path() / "Data" / "tavlo.db.partial"));
    }
}

TEST(AppDatabase, ExistingStoreIsNeverReplacedByAnOlderFile) {
    TempDir root;
    // Both stores carry markers, so reading "current" shows the older file was not copied over the
    // existing store.
    makeMarkedStore(root.path() / "Data" / "tavlo.db", "current");
    makeMarkedStore(root.path() / "old" / "tavlo.db", "old");
    ManualClock clock(fixedTime());
    AppDatabase store({root.path() / "Data", {root.path() / "old" / "tavlo.db"}}, clock);
    EXPECT_EQ(store.setting("business_name"), "current");
}

TEST(AppDatabase, TheTargetItselfIsNotAnOlderFile) {
    TempDir root;
    ManualClock clock(fixedTime());
    // The data folder is also the working directory: the candidate is the
    // target path, which does not exist yet; a new store is made.
    AppDatabase store({root.path(), {root.path() / "tavlo.db"}}, clock);
    EXPECT_EQ(store.setting("business_name"), "متجري");
}

TEST(AppDatabase, ConcurrentFirstRequestsShareOneOpening) {
    TempDir dir;
    ManualClock clock(fixedTime());
    AppDatabase store(StoreLocation::exactly(dir.path()), clock);
    constexpr int kThreads = 8;
    // The latch releases all eight threads together, so their first database() calls overlap.
    std::latch start(kThreads);
    std::vector<Database*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Each thread records the address it received; all of them must be the same object.
            seen[static_cast<std::size_t>(i)] = &store.database();
        });
    for (auto& t : threads) t.join();
    for (auto* db : seen) EXPECT_EQ(db, seen[0]);
    // These counts are what one seeding leaves: three products and one cloud_store row.
    EXPECT_EQ(store.database().scalar("SELECT COUNT(*) FROM products").toInt(), 3);
    EXPECT_EQ(store.database().scalar("SELECT COUNT(*) FROM cloud_store").toInt(), 1);
}

TEST(AppDatabase, OpenConnectionEnforcesForeignKeysAndUsesWal) {
    StoreFixture s;
    EXPECT_EQ(s.db().scalar("PRAGMA foreign_keys").toInt(), 1);
    EXPECT_EQ(s.db().scalar("PRAGMA journal_mode").toText(), "wal");
    // purchase_id 999 names no purchase, so foreign-key checking turns the insert into a
    // DatabaseError.
    EXPECT_THROW(s.db().execute("INSERT INTO purchase_items(purchase_id, product_id, product_name, quantity, cost_price, "
                                "total) VALUES (999, 1, 'x', 1, 1, 1)"),
                 DatabaseError);
}

TEST(AppDatabase, NewSyncUuidIsARandomVersion4Uuid) {
    std::set<std::string> seen;
    // Two thousand draws are checked for form, then for being all different.
    for (int i = 0; i < 2000; ++i) {
        const std::string u = AppDatabase::newSyncUuid();
        ASSERT_EQ(u.size(), 36u);
        // Position 14 is the version digit; position 19 holds the variant, which must be one of 8,
        // 9, a or b.
        EXPECT_EQ(u[14], '4');
        EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
        // Hyphens at 8, 13, 18 and 23 split the 8-4-4-4-12 groups; every other character must be
        // lowercase hex.
        for (std::size_t k : {8u, 13u, 18u, 23u}) EXPECT_EQ(u[k], '-');
        for (std::size_t k = 0; k < u.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23) continue;
            EXPECT_NE(std::string("0123456789abcdef").find(u[k]), std::string::npos) << u;
        }
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 2000u);
}

TEST(AppDatabase, SettingSyncUuidIsDerivedFromTheKey) {
    // SHA-256 of "korvel-setting:" + key, first 16 bytes, version and variant set.
    EXPECT_EQ(AppDatabase::_settingSyncUuid("currency"), "6a7a002e-af64-4788-bf3a-802a12487539");
    EXPECT_EQ(AppDatabase::_settingSyncUuid("business_name"), "a883a1ea-3461-4cfb-b906-7901881839fc");
    // The same key gives the same result, so the value depends on the key alone.
    EXPECT_EQ(AppDatabase::_settingSyncUuid("currency"), AppDatabase::_settingSyncUuid("currency"));
}

TEST(AppDatabase, ReadsSettingsLookupsAndTheActiveWarehouse) {
    StoreFixture s;
    EXPECT_EQ(s.store.setting("business_name"), "متجري");
    // An unknown key reads back as an empty string, not as an error.
    EXPECT_EQ(s.store.setting("no_such_key"), "");

    // After one category is deactivated, categories() leaves it out; the remaining names come back
    // in the order shown.
    s.db().exec("UPDATE categories SET active = 0 WHERE name_ar = 'عام'");
    std::vector<std::string> names;
    for (const auto& r : s.store.categories()) names.push_back(r["name_ar"].toText());
    EXPECT_EQ(names, (std::vector<std::string>{"إكسسوارات", "قرطاسية"}));
    // units() returns every row, and the last column shows every column is included, deleted_at
    // among them.
    EXPECT_EQ(s.store.units().size(), 5u);
    EXPECT_EQ(s.store.units()[0].columns().back(), "deleted_at") << "all columns";
    ASSERT_EQ(s.store.warehouses().size(), 1u);

    struct Case {
        std::optional<std::string> stored;
        std::int64_t expected;
    };
    // Only a plain whole number is used; missing, empty, non-numeric or partly numeric values such
    // as "2x" fall back to warehouse 1.
    const Case cases[] = {{std::nullopt, 1}, {"3", 3}, {"abc", 1}, {"", 1}, {"2x", 1}, {"12", 12}};
    for (const auto& c : cases) {
        // Each case starts with no row, so the previous case's value does not carry over.
        s.db().exec("DELETE FROM settings WHERE key = 'active_warehouse_id'");
        if (c.stored)
            s.db().execute("INSERT INTO settings(key, value) VALUES ('active_warehouse_id', ?)", {*c.stored});
        EXPECT_EQ(s.store.activeWarehouseId(), c.expected) << c.stored.value_or("<none>");
    }
}

// The constraints of the schema itself.
TEST(Schema, ActiveCustomerNamesAreUniqueIgnoringCaseAndBlanks) {
    StoreFixture s;
    auto& db = s.db();
    db.exec("INSERT INTO customers(name, created_at) VALUES ('Hadi', 't')");
    // A name differing only in case is refused.
    EXPECT_THROW(db.exec("INSERT INTO customers(name, created_at) VALUES ('hadi', 't')"), DatabaseError);
    // Surrounding spaces are ignored as well as case.
    EXPECT_THROW(db.exec("INSERT INTO customers(name, created_at) VALUES ('  HADI ', 't')"), DatabaseError);
    // Once the first customer is inactive the name is free again: uniqueness applies only among
    // active rows.
    db.exec("UPDATE customers SET active = 0 WHERE name = 'Hadi'");
    EXPECT_NO_THROW(db.exec("INSERT INTO customers(name, created_at) VALUES (' hadi', 't')"));
}

TEST(Schema, CascadesAndSetNull) {
    StoreFixture s;
    auto& db = s.db();
    // One chain of rows: purchase, its item, a price lot on that item; customer, a sale, a ledger
    // payment and its allocation to the sale.
    db.exec(R"(
INSERT INTO purchases(id, invoice_no, supplier_name, total, created_at) VALUES (1, 'P1', 'x', 10, 't');
INSERT INTO purchase_items(id, purchase_id, product_id, product_name, quantity, cost_price, total) VALUES (1, 1, 1, 'a', 1, 10, 10);
INSERT INTO product_price_lots(product_id, purchase_item_id, retail_price, quantity_remaining, created_at) VALUES (1, 1, 5, 1, 't');
INSERT INTO customers(id, name, created_at) VALUES (1, 'c', 't');
INSERT INTO sales(id, invoice_no, customer_id, customer_name, total, paid, payment_method, created_at) VALUES (1, 'S1', 1, 'c', 5, 0, 'آجل', 't');
INSERT INTO customer_ledger(id, customer_id, entry_type, reference_type, credit, balance_after, created_at) VALUES (1, 1, 'payment', 'payment', 5, -5, 't');
INSERT INTO customer_payment_allocations(ledger_id, customer_id, sale_id, amount, created_at) VALUES (1, 1, 1, 5, 't');
)");
    // Deleting the purchase cascades to its items; the price lot survives with purchase_item_id
    // set to NULL.
    db.exec("DELETE FROM purchases WHERE id = 1");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM purchase_items").toInt(), 0);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM product_price_lots WHERE purchase_item_id IS NULL AND retail_price = 5").toInt(), 1);
    // Deleting the ledger entry cascades to its allocations.
    db.exec("DELETE FROM customer_ledger WHERE id = 1");
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM customer_payment_allocations").toInt(), 0);
}

TEST(Schema, RefusesWhatItMustRefuse) {
    StoreFixture s;
    auto& db = s.db();
    // Repeated NULL identities are fine; a repeated identity is not.
    db.exec("INSERT INTO units(name_ar, created_at) VALUES ('a', 't'), ('b', 't')");
    // Both rows now hold NULL sync_uuid with no conflict between them.
    db.exec("UPDATE units SET sync_uuid = NULL WHERE name_ar IN ('a', 'b')");
    // The sync_uuid of a seeded unit, reused below on row a.
    const std::string taken = db.scalar("SELECT sync_uuid FROM units WHERE name_ar = 'علبة'").toText();
    // The placeholders are operation_uuid, operation_type and status; each case supplies its own
    // values.
    const char* outbox =
        "INSERT INTO sync_outbox(operation_uuid, entity_type, entity_uuid, operation_type, payload_json, status, "
        "created_at, updated_at) VALUES (?, 'x', 'y', ?, '{}', ?, 't', 't')";
    struct Case {
        const char* what;
        std::function<void()> write;
        bool refused;
    };
    // The status done and the operation type update are refused, while event with sending is
    // accepted; a second cloud_store row and a repeated invoice_no are refused too.
    const Case cases[] = {
        {"a taken sync_uuid", [&] { db.execute("UPDATE units SET sync_uuid = ? WHERE name_ar = 'a'", {taken}); }, true},
        {"outbox status done", [&] { db.execute(outbox, {"o1", "upsert", "done"}); }, true},
        {"outbox operation update", [&] { db.execute(outbox, {"o2", "update", "pending"}); }, true},
        {"a proper outbox row", [&] { db.execute(outbox, {"o3", "event", "sending"}); }, false},
        {"a second cloud_store row",
         [&] { db.exec("INSERT INTO cloud_store(id, device_uuid, created_at, updated_at) VALUES (2, 'd', 't', 't')"); },
         true},
        {"a repeated invoice number",
         [&] {
             // Both rows go in one statement, so the repeated number fails the whole insert.
             db.exec("INSERT INTO sales(invoice_no, customer_name, total, paid, payment_method, created_at) "
                     "VALUES ('DUP', 'x', 1, 1, 'نقدي', 't'), ('DUP', 'x', 1, 1, 'نقدي', 't')");
         },
         true},
    };
    for (const auto& c : cases) {
        if (c.refused)
            EXPECT_THROW(c.write(), DatabaseError) << c.what;
        else
            EXPECT_NO_THROW(c.write()) << c.what;
    }
}

}  // namespace
}  // namespace tavlo::test
