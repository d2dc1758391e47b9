/*
 * Creates or upgrades the schema stored in SQLite's user_version. bringToCurrentVersion rereads
 * the version inside one transaction. For a new file it writes the first-generation tables and
 * seed rows, then runUpgradeSteps calls each step from kSteps in its own savepoint. Steps add
 * columns through addColumn, which skips columns already present, create tables and indexes, and
 * backfill data. The new version number is set before the single commit.
 */
#include "store/migrations.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "store/customer_merge.h"
#include "store/database.h"
#include "store/schema.h"
#include "util/clock.h"
#include "util/errors.h"
#include "util/uuid.h"

namespace tavlo::migrations {
namespace {

void execAll(Database& db, const std::vector<std::string>& statements) {
    for (const auto& sql : statements) db.exec(sql);
}

void addColumns(Database& db, const std::vector<schema::AddedColumn>& columns) {
    for (const auto& c : columns) addColumn(db, c.table, c.definition);
}

// Runs only for a version-0 file: first-generation tables, three settings rows, and three sample
// products sharing one creation time.
void createFirstGeneration(Database& db, Clock& clock) {
    execAll(db, schema::kCreateFirstGeneration);
    db.execute("INSERT INTO settings(key, value) VALUES ('business_name', 'متجري'), ('currency', '$'), "
               "('opening_balance', '0')");
    const std::string now = clock.localNow();
    struct Seed {
        const char *name, *sku, *category;
        double salePrice, costPrice, quantity;
    };
    const Seed seeds[] = {
        {"دفتر ملاحظات", "P-001", "قرطاسية", 4.5, 2.2, 20},
        {"قلم حبر أزرق", "P-002", "قرطاسية", 1.25, 0.55, 40},
        {"شاحن هاتف", "P-003", "إكسسوارات", 12, 7, 8},
    };
    for (const auto& s : seeds)
        db.execute(
            "INSERT INTO products(name, sku, barcode, category, sale_price, cost_price, quantity, low_stock, "
            "unit, active, created_at) VALUES (?, ?, NULL, ?, ?, ?, ?, 5, 'قطعة', 1, ?)",
            {s.name, s.sku, s.category, s.salePrice, s.costPrice, s.quantity, now});
}

// OR IGNORE lets a row that a uniqueness constraint rejects be skipped instead of failing the
// step.
void step2(Database& db, Clock& clock) {
    addColumns(db, schema::kVersion2Columns);
    execAll(db, schema::kVersion2Tables);
    execAll(db, schema::kVersion2Indexes);
    const std::string now = clock.localNow();
    for (const char* name : {"عام", "قرطاسية", "إكسسوارات"})
        db.execute("INSERT OR IGNORE INTO categories(name_ar, active, created_at) VALUES (?, 1, ?)", {name, now});
    for (const char* name : {"قطعة", "علبة", "كرتون", "كيلوغرام", "لتر"})
        db.execute("INSERT OR IGNORE INTO units(name_ar, active, created_at) VALUES (?, 1, ?)", {name, now});
}

void step3(Database& db, Clock& clock) {
    addColumns(db, schema::kVersion3Columns);
    execAll(db, schema::kVersion3Tables);
    db.execute("INSERT OR IGNORE INTO warehouses(id, name, active, created_at) VALUES (1, 'المستودع الرئيسي', 1, ?)",
               {clock.localNow()});
}

void step4(Database& db, Clock&) { execAll(db, schema::kVersion4Tables); }

// The first update changes only products whose base_unit is 'قطعة' while unit is something else:
// their three unit columns take the value of unit.
void step5(Database& db, Clock&) {
    addColumns(db, schema::kVersion5Columns);
    db.exec(
        "UPDATE products SET base_unit = unit, purchase_unit = unit, sale_unit = unit "
        "WHERE base_unit = 'قطعة' AND unit <> 'قطعة'");
    // Lines whose base_quantity is 0 take their quantity, one base unit per unit.
    db.exec("UPDATE sale_items SET base_quantity = quantity WHERE base_quantity = 0");
    db.exec("UPDATE purchase_items SET base_quantity = quantity WHERE base_quantity = 0");
}

// The merge runs first, so the statement that follows meets no two active customers with the same
// trimmed lowercase name.
void step6(Database& db, Clock& clock) {
    mergeDuplicateCustomers(db, clock);
    db.exec(schema::kCustomersUniqueActiveName);
}

void step7(Database& db, Clock&) {
    addColumns(db, schema::kVersion7Columns);
    execAll(db, schema::kVersion7Tables);
}

// Kept so that the index of each step in kSteps still matches its version number.
void step8(Database&, Clock&) {}

// Each product with stock and no lot yet gets one lot holding its whole quantity. For example, 20
// on hand at sale price 4.5 gives one lot of 20 at retail 4.5, with no purchase line.
void step9(Database& db, Clock& clock) {
    addColumns(db, schema::kVersion9Columns);
    execAll(db, schema::kVersion9Tables);
    db.execute(
        "INSERT INTO product_price_lots(product_id, purchase_item_id, retail_price, wholesale_price, "
        "quantity_remaining, created_at) "
        "SELECT p.id, NULL, p.sale_price, p.wholesale_price, p.quantity, ? FROM products p "
        "WHERE p.quantity > 0 AND NOT EXISTS (SELECT 1 FROM product_price_lots l WHERE l.product_id = p.id) "
        "ORDER BY p.id",
        {clock.localNow()});
}

void step10(Database& db, Clock& clock) {
    for (const auto& table : schema::kSyncedTables) {
        for (const auto& column : schema::kSyncColumns) addColumn(db, table, column);
        // One prepared update is reused for every row of the table; reset clears the last row's
        // bindings before the next bind.
        Statement update(db, "UPDATE " + table + " SET sync_uuid = ? WHERE id = ?");
        for (const auto& row : db.query("SELECT id FROM " + table + " WHERE sync_uuid IS NULL OR sync_uuid = '' ORDER BY id")) {
            update.reset();
            update.bind(1, randomUuid()).bind(2, row["id"]);
            update.step();
        }
        // The unique index comes only after every NULL or empty sync_uuid has been filled with a
        // random one.
        db.exec("CREATE UNIQUE INDEX IF NOT EXISTS idx_" + table + "_sync_uuid ON " + table + "(sync_uuid)");
    }
    execAll(db, schema::kVersion10Tables);
    // cloud_store keeps a single row with id 1; it is inserted only when absent, so a rerun keeps
    // the device_uuid already stored.
    if (db.scalar("SELECT COUNT(*) FROM cloud_store WHERE id = 1").toInt() == 0) {
        const std::string now = clock.utcNow();
        db.execute("INSERT INTO cloud_store(id, device_uuid, created_at, updated_at) VALUES (1, ?, ?, ?)",
                   {randomUuid(), now, now});
    }
}

void step11(Database& db, Clock& clock) {
    addColumns(db, schema::kVersion11Columns);
    const std::string now = clock.utcNow();
    // Only keys still lacking a sync_uuid are touched; their uuid comes from nameDerivedUuid of a
    // fixed prefix followed by the key.
    for (const auto& key : schema::kSyncedSettingKeys)
        db.execute(
            "UPDATE settings SET sync_uuid = ?, updated_at = ? "
            "WHERE key = ? AND (sync_uuid IS NULL OR sync_uuid = '')",
            {nameDerivedUuid("korvel-setting:" + key), now, key});
    db.exec("CREATE UNIQUE INDEX IF NOT EXISTS idx_settings_sync_uuid ON settings(sync_uuid)");
}

using Step = void (*)(Database&, Clock&);
// kSteps[n - 2] brings a file from version n - 1 to version n.
const Step kSteps[] = {step2, step3, step4, step5, step6, step7, step8, step9, step10, step11};
// One step per version above 1, so kSteps[n - 2] exists for every n from 2 to kVersion.
static_assert(std::size(kSteps) == schema::kVersion - 1);

}  // namespace

void runUpgradeSteps(Database& db, Clock& clock, int from, int to) {
    // from is raised to at least 1 and to is capped at kVersion. Example: from 3 and to 11 run n =
    // 4 to 11, that is step4 to step11.
    for (int n = std::max(from, 1) + 1; n <= std::min(to, schema::kVersion); ++n) {
        Transaction step(db);  // a savepoint inside the opening transaction
        kSteps[n - 2](db, clock);
        step.commit();
    }
}

// Example: "  note TEXT DEFAULT ''  " trims to "note TEXT DEFAULT ''", and its name is "note".
void addColumn(Database& db, std::string_view table, std::string_view definition) {
    std::size_t b = 0, e = definition.size();
    while (b < e && std::isspace(static_cast<unsigned char>(definition[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(definition[e - 1]))) --e;
    const std::string_view def = definition.substr(b, e - b);
    std::size_t w = 0;
    while (w < def.size() && !std::isspace(static_cast<unsigned char>(def[w]))) ++w;
    const std::string name(def.substr(0, w));
    const std::string t = quoteIdentifier(table);
    for (const auto& col : db.query("PRAGMA table_info(" + t + ")"))
        if (col["name"].toText() == name) return;
    db.exec("ALTER TABLE " + t + " ADD COLUMN " + std::string(def));
}

void bringToCurrentVersion(Database& db, Clock& clock) {
    // This first read takes no write lock, so an up-to-date file opens without one.
    if (db.userVersion() == schema::kVersion) return;
    Transaction tx(db);
    // Another connection may have upgraded the file since the first read.
    const int version = db.userVersion();  // read again under the write lock
    if (version < 0) throw DatabaseError("unsupported schema version " + std::to_string(version));
    if (version > schema::kVersion) {
        db.setUserVersion(schema::kVersion);
    } else {
        if (version == 0) createFirstGeneration(db, clock);
        runUpgradeSteps(db, clock, version == 0 ? 1 : version, schema::kVersion);
        db.setUserVersion(schema::kVersion);
    }
    tx.commit();
}

}  // namespace tavlo::migrations
