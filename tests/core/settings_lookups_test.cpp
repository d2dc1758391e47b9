// Settings, categories, units and warehouses: what is stored and what is
// queued for the cloud.

#include <gtest/gtest.h>

#include "store/app_database.h"
#include "support/store_fixture.h"
#include "support/store_inspect.h"
#include "util/crypto.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

// Ordering by id gives the outbox rows in insertion order, so tests can index the first, second
// and third change.
Rows outbox(StoreFixture& s) { return s.db().query("SELECT * FROM sync_outbox ORDER BY id"); }

// Reads the queued payload of an outbox row back as JSON.
Json payloadOf(const Row& r) { return Json::parse(r["payload_json"].text()); }

// Collects keys in iteration order. The expected key lists below are not alphabetical, so those
// checks rely on Json keeping the order in which the keys were written.
std::vector<std::string> keysOf(const Json& j) {
    std::vector<std::string> k;
    for (const auto& [key, v] : j.items()) k.push_back(key);
    return k;
}

// Bare "receipt_" counts as synced while "Receipt_footer" does not, so the test expects the synced
// check to be case-sensitive. The empty key is local.
TEST(Settings, WhichKeysAreSynchronised) {
    struct Case {
        const char* key;
        bool synced;
    };
    const Case cases[] = {{"business_name", true},     {"currency", true},           {"lbp_per_usd", true},
                          {"opening_balance", true},   {"receipt_footer", true},     {"receipt_footer_enabled", true},
                          {"receipt_line_count", true}, {"receipt_", true},          {"language", false},
                          {"active_warehouse_id", false}, {"pos_drafts", false},     {"printer_address", false},
                          {"Receipt_footer", false},   {"logged_in_user_id", false}, {"", false}};
    for (const auto& c : cases) {
        // Each case gets a fresh fixture, so the outbox count reflects only this one setSetting
        // call.
        StoreFixture s;
        EXPECT_EQ(AppDatabase::isSyncedSettingKey(c.key), c.synced) << c.key;
        s.store.setSetting(c.key, "v");
        EXPECT_EQ(s.store.setting(c.key), "v");
        const auto rows = outbox(s);
        // ASSERT stops the case here, so rows[0] below is never read when no row was queued.
        ASSERT_EQ(rows.size(), c.synced ? 1u : 0u) << c.key;
        const auto row = s.db().queryRow("SELECT * FROM settings WHERE key = ?", {c.key});
        if (!c.synced) {
            // A local key keeps a null sync_uuid and the state "local".
            EXPECT_TRUE((*row)["sync_uuid"].isNull()) << c.key;
            EXPECT_EQ((*row)["sync_state"].toText(), "local") << c.key;
            continue;
        }
        const auto& op = rows[0];
        // The identity comes from the key alone; the next test shows that two separate stores
        // agree on it.
        const std::string uuid = AppDatabase::_settingSyncUuid(c.key);
        EXPECT_EQ(op["entity_type"].toText(), "store_setting");
        EXPECT_EQ(op["entity_uuid"].toText(), uuid);
        EXPECT_EQ(op["operation_type"].toText(), "upsert");
        EXPECT_TRUE(op["payload_hash"].isNull()) << "store-written rows carry no hash";
        EXPECT_EQ(op["status"].toText(), "pending");
        EXPECT_EQ(op["attempts"].toInt(), 0);
        EXPECT_EQ(op["created_at"].toText(), utcIsoText(fixedTime()));
        EXPECT_EQ(op["updated_at"].toText(), op["created_at"].toText());
        EXPECT_EQ((*row)["sync_uuid"].toText(), uuid);
        EXPECT_EQ((*row)["sync_state"].toText(), "pending");
        EXPECT_EQ((*row)["updated_at"].toText(), utcIsoText(fixedTime()));
    }
}

// Worked example: currency starts at version 1. Setting "€" queues base 1 with payload version 2,
// and "£" queues base 2 with version 3. receipt_footer has no row, so it queues base 0 with
// version 1, and the stored currency version ends at 3.
TEST(Settings, VersionsAndPayloadOfASynchronisedSetting) {
    StoreFixture s;
    // currency exists with version 1 on a fresh store; receipt_footer has no row.
    s.store.setSetting("currency", "€");
    s.store.setSetting("currency", "£");
    s.store.setSetting("receipt_footer", "شكراً لزيارتكم");
    const auto rows = outbox(s);
    ASSERT_EQ(rows.size(), 3u);
    struct Expect {
        const char* key;
        const char* value;
        std::int64_t base;
    };
    const Expect expected[] = {{"currency", "€", 1}, {"currency", "£", 2}, {"receipt_footer", "شكراً لزيارتكم", 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i]["base_version"].toInt(), expected[i].base);
        const Json p = payloadOf(rows[i]);
        EXPECT_EQ(keysOf(p), (std::vector<std::string>{"key", "value", "sync_uuid", "sync_version", "updated_at"}));
        EXPECT_EQ(p["key"], expected[i].key);
        EXPECT_EQ(p["value"], expected[i].value);
        // The version must be a JSON integer, not text, and must always equal the base version
        // plus one.
        EXPECT_TRUE(p["sync_version"].is_number_integer());
        EXPECT_EQ(p["sync_version"], expected[i].base + 1);
        EXPECT_EQ(p["sync_uuid"], AppDatabase::_settingSyncUuid(expected[i].key));
    }
    EXPECT_EQ(rows[2]["payload_json"].text().find("\\u"), std::string::npos) << "UTF-8 written as is";
    EXPECT_EQ(s.db().scalar("SELECT sync_version FROM settings WHERE key = 'currency'").toInt(), 3);
}

// Two independent stores write different values under the same key, and both still give it one
// shared identity.
TEST(Settings, TwoStoresGiveASettingTheSameIdentity) {
    StoreFixture a, b;
    a.store.setSetting("business_name", "الأول");
    b.store.setSetting("business_name", "الثاني");
    EXPECT_EQ(outbox(a)[0]["entity_uuid"].toText(), outbox(b)[0]["entity_uuid"].toText());
    EXPECT_EQ(a.db().scalar("SELECT sync_uuid FROM settings WHERE key = 'business_name'").toText(),
              b.db().scalar("SELECT sync_uuid FROM settings WHERE key = 'business_name'").toText());
}

// The row is inserted directly with sync columns as a synced key would have them. setSetting on
// this local key must reset them to a null uuid, version 1 and state "local".
TEST(Settings, LocalKeyRewriteResetsTheSyncColumns) {
    StoreFixture s;
    s.db().exec("INSERT INTO settings(key, value, sync_uuid, sync_version, sync_state) "
                "VALUES ('language', 'ar', 'x', 7, 'pending')");
    s.store.setSetting("language", "en");
    const auto row = *s.db().queryRow("SELECT * FROM settings WHERE key = 'language'");
    EXPECT_EQ(row["value"].toText(), "en");
    EXPECT_TRUE(row["sync_uuid"].isNull());
    EXPECT_EQ(row["sync_version"].toInt(), 1);
    EXPECT_EQ(row["sync_state"].toText(), "local");
}

TEST(Lookups, SaveSaveAgainAndArchiveCarryTheirVersions) {
    // The same sequence is checked for both lookup tables, each with its own entity name in the
    // outbox.
    for (const std::string table : {"categories", "units"}) {
        StoreFixture s;
        const std::string entity = table == "categories" ? "category" : "unit";
        const auto id = s.store.saveLookup(table, "  حزمة  ", std::nullopt);
        // The clock moves one second between steps, so the save, the resave and the archive carry
        // different times. The archive happens at fixed time plus two seconds.
        s.clock.advance(std::chrono::seconds(1));
        EXPECT_EQ(s.store.saveLookup(table, "حزمة كبيرة", id), id);
        s.clock.advance(std::chrono::seconds(1));
        s.store.archiveLookup(table, id);

        const auto row = *s.db().queryRow("SELECT * FROM " + table + " WHERE id = ?", {id});
        EXPECT_EQ(row["name_ar"].toText(), "حزمة كبيرة");
        EXPECT_EQ(row["active"].toInt(), 0);
        // Three writes take the version from 1 to 2 to 3.
        EXPECT_EQ(row["sync_version"].toInt(), 3);
        EXPECT_EQ(row["sync_state"].toText(), "pending");
        const std::string archivedAt = localIsoText(fixedTime() + std::chrono::seconds(2));
        EXPECT_EQ(row["deleted_at"].toText(), archivedAt);
        EXPECT_EQ(row["created_at"].toText(), localIsoText(fixedTime()));

        const auto ops = outbox(s);
        ASSERT_EQ(ops.size(), 3u);
        // Each operation's base version is the row version before that write: 0 for the new row,
        // then 1, then 2.
        const std::pair<const char*, std::int64_t> expected[] = {{"upsert", 0}, {"upsert", 1}, {"delete", 2}};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(ops[i]["operation_type"].toText(), expected[i].first);
            EXPECT_EQ(ops[i]["base_version"].toInt(), expected[i].second);
            EXPECT_EQ(ops[i]["entity_type"].toText(), entity);
            EXPECT_EQ(ops[i]["entity_uuid"].toText(), row["sync_uuid"].toText()) << "one identity throughout";
            EXPECT_TRUE(ops[i]["payload_hash"].isNull());
        }
        const Json first = payloadOf(ops[0]);
        EXPECT_EQ(keysOf(first), (std::vector<std::string>{"name_ar", "name_en", "active", "created_at", "updated_at",
                                                           "sync_uuid", "sync_version", "origin_device_uuid",
                                                           "deleted_at"}));
        EXPECT_EQ(first["name_ar"], "حزمة") << "trimmed";
        EXPECT_EQ(first["sync_version"], 1);
        EXPECT_EQ(payloadOf(ops[1])["sync_version"], 2);
        const Json del = payloadOf(ops[2]);
        // An archive queues a delete carrying only the identity and the archive time.
        EXPECT_EQ(keysOf(del), (std::vector<std::string>{"sync_uuid", "deleted_at"}));
        EXPECT_EQ(del["deleted_at"], archivedAt);
        // The queued delete is stamped with the same local time as the row's deleted_at.
        EXPECT_EQ(ops[2]["created_at"].toText(), archivedAt);
    }
}

TEST(Lookups, SavingAnArchivedRowBringsItBack) {
    StoreFixture s;
    // The fresh store already holds this category, and archiving it leaves two active categories
    // out of three.
    const auto id = s.db().scalar("SELECT id FROM categories WHERE name_ar = 'عام'").toInt();
    s.store.archiveLookup("categories", id);
    EXPECT_EQ(s.store.categories().size(), 2u);
    // Saving the archived row by id makes it active again and clears deleted_at. The version goes
    // 1, then 2 on archive, then 3 on this save.
    s.store.saveLookup("categories", "عام", id);
    const auto row = *s.db().queryRow("SELECT active, deleted_at, sync_version FROM categories WHERE id = ?", {id});
    EXPECT_EQ(row["active"].toInt(), 1);
    EXPECT_TRUE(row["deleted_at"].isNull());
    EXPECT_EQ(row["sync_version"].toInt(), 3);
    EXPECT_EQ(s.store.categories().size(), 3u);
}

// Each refusal is checked against a dump taken first, so a case that wrote anything before failing
// would show up as a change.
TEST(Lookups, RefusalsWriteNothing) {
    StoreFixture s;
    const auto before = contentDump(s.db());
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* message;  // null: a DatabaseError
    };
    const Case cases[] = {
        {"table outside the two", [&] { s.store.saveLookup("products", "x", std::nullopt); }, "جدول غير صالح"},
        {"a table name that tries SQL", [&] { s.store.saveLookup("units; DROP TABLE units", "x", std::nullopt); },
         "جدول غير صالح"},
        {"archive outside the two", [&] { s.store.archiveLookup("warehouses", 1); }, "جدول غير صالح"},
        {"save of a missing id", [&] { s.store.saveLookup("units", "x", 999); }, "السجل غير موجود"},
        {"archive of a missing id", [&] { s.store.archiveLookup("categories", 999); }, "السجل غير موجود"},
        {"a name another row holds", [&] { s.store.saveLookup("units", " علبة ", std::nullopt); }, nullptr},
        {"renaming onto a taken name", [&] { s.store.saveLookup("units", "علبة", 1); }, nullptr},
        {"blank warehouse name", [&] { s.store.saveWarehouse(" \t "); }, "اسم المستودع مطلوب"},
        {"taken warehouse name", [&] { s.store.saveWarehouse(" المستودع الرئيسي "); }, nullptr},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const DatabaseError&) {
            EXPECT_EQ(c.message, nullptr) << c.what;
        } catch (const std::exception& e) {
            // ASSERT keeps EXPECT_STREQ from being reached with a null expected message.
            ASSERT_NE(c.message, nullptr) << c.what << ": " << e.what();
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
        // The dump is compared after every case, not just at the end, so a leak is pinned to the
        // case that caused it.
        EXPECT_EQ(contentDump(s.db()), before) << c.what;
    }
}

TEST(Warehouses, AddedLocallyOnlyAndChosenBySetting) {
    StoreFixture s;
    // Warehouses are trimmed like lookups but stay local: no sync identity and nothing queued.
    const auto id = s.store.saveWarehouse("  مستودع الفرع  ");
    const auto row = *s.db().queryRow("SELECT * FROM warehouses WHERE id = ?", {id});
    EXPECT_EQ(row["name"].toText(), "مستودع الفرع");
    EXPECT_TRUE(row["sync_uuid"].isNull());
    EXPECT_EQ(row["sync_state"].toText(), "local");
    EXPECT_EQ(row["created_at"].toText(), localIsoText(fixedTime()));
    EXPECT_EQ(row["updated_at"].toText(), localIsoText(fixedTime()));
    EXPECT_EQ(outbox(s).size(), 0u);
    // With no active_warehouse_id setting, the active warehouse is id 1.
    EXPECT_EQ(s.store.activeWarehouseId(), 1);
    s.store.setSetting("active_warehouse_id", std::to_string(id));
    EXPECT_EQ(s.store.activeWarehouseId(), id);
    // active_warehouse_id is a local key, so choosing a warehouse queues nothing either.
    EXPECT_EQ(outbox(s).size(), 0u);
    std::vector<std::string> names;
    for (const auto& w : s.store.warehouses()) names.push_back(w["name"].toText());
    // The seeded main warehouse is listed first, then the new one.
    EXPECT_EQ(names, (std::vector<std::string>{"المستودع الرئيسي", "مستودع الفرع"}));
}

TEST(Settings, AChangeWhoseOutboxInsertFailsLeavesNothing) {
    StoreFixture s;
    // An outbox that refuses every insert stands for a failure after the
    // setting row has been written.
    s.db().exec("CREATE TRIGGER refuse BEFORE INSERT ON sync_outbox BEGIN SELECT RAISE(ABORT, 'outbox full'); END");
    const auto before = contentDump(s.db());
    EXPECT_THROW(s.store.setSetting("currency", "€"), DatabaseError);
    EXPECT_THROW(s.store.saveLookup("units", "حزمة", std::nullopt), DatabaseError);
    EXPECT_THROW(s.store.archiveLookup("units", 1), DatabaseError);
    // The unchanged dump shows that each setting or lookup write is undone together with its
    // failed outbox row.
    EXPECT_EQ(contentDump(s.db()), before);
    // currency still reads the fresh store's "$".
    EXPECT_EQ(s.store.setting("currency"), "$");
}

}  // namespace
}  // namespace tavlo::test
