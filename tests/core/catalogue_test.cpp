// Products, customers and suppliers: values maps, barcodes, stock
// adjustments, duplicate customers, archiving, audit and outbox.

#include <gtest/gtest.h>

#include "support/business_fixture.h"
#include "support/store_inspect.h"
#include "util/crypto.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

// Returns the top-level keys of a JSON value in the order items() yields them, so a test can check
// which fields a payload carries and which one comes first.
std::vector<std::string> keysOf(const Json& j) {
    std::vector<std::string> k;
    for (const auto& [key, v] : j.items()) k.push_back(key);
    return k;
}

// Builds a complete, valid values map for a new product. Prices of 5, 4 and 3 and factors of 1 all
// pass validation, so a test only has to change the key under test. The cost of 3 is what the
// opening movement records as its unit cost, and the empty barcode exercises the empty-to-null
// rule.
Json productValues(const std::string& name, double quantity = 0) {
    return Json{{"name", name},         {"sku", ""},          {"barcode", ""},      {"category", "عام"},
                {"sale_price", 5.0},    {"wholesale_price", 4.0}, {"cost_price", 3.0}, {"quantity", quantity},
                {"low_stock", 5.0},     {"unit", "قطعة"},     {"base_unit", "قطعة"}, {"purchase_unit", "قطعة"},
                {"sale_unit", "قطعة"},  {"purchase_factor", 1.0}, {"sale_factor", 1.0}, {"image_path", nullptr}};
}

// Creating a product writes four things in one save: the row, one adjustment movement for the
// opening quantity, one audit entry and one upsert in the outbox. Every timestamp comes from the
// fixture's fixed clock, so each one can be compared exactly.
TEST(Products, CreateWritesRowMovementAuditAndUpsert) {
    BusinessFixture f;
    // Sets warehouse 1 as active, so the row and the audit values can both be checked for it.
    f.store.setSetting("active_warehouse_id", "1");
    // The name has blanks on both sides to show trimming, and user 7 is used so the movement's
    // user_id can be traced back to this call.
    const auto id = f.service.saveProduct(productValues("  شاي أخضر ", 12), 7);
    const Row p = f.product(id);
    const std::string now = localIsoText(fixedTime());
    EXPECT_EQ(p["name"].toText(), "شاي أخضر");
    EXPECT_TRUE(p["barcode"].isNull()) << "an empty barcode is stored as null";
    EXPECT_EQ(p["quantity"].toDouble(), 12);
    EXPECT_EQ(p["active"].toInt(), 1);
    EXPECT_EQ(p["warehouse_id"].toInt(), 1);
    EXPECT_EQ(p["created_at"].toText(), now);
    EXPECT_EQ(p["updated_at"].toText(), now);
    EXPECT_EQ(p["sync_version"].toInt(), 1);
    EXPECT_EQ(p["sync_state"].toText(), "pending");
    // 36 characters is the length of a UUID written as hyphenated text.
    EXPECT_EQ(p["sync_uuid"].toText().size(), 36u);

    EXPECT_TRUE(f.lots(id).empty()) << "no price lot for an opening quantity";
    const auto moves = f.movements(id);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0]["movement_type"].toText(), "adjustment");
    EXPECT_EQ(moves[0]["reference_id"].toInt(), id);
    // The movement points back to the product by its id, with a PRODUCT- prefix in the reference
    // text; for example, id 1 gives PRODUCT-1.
    EXPECT_EQ(moves[0]["reference_no"].toText(), "PRODUCT-" + std::to_string(id));
    EXPECT_EQ(moves[0]["quantity_in"].toDouble(), 12);
    EXPECT_EQ(moves[0]["quantity_out"].toDouble(), 0);
    // The stock starts from zero, so an opening quantity of 12 is recorded as 12 in, 0 out and a
    // balance of 12.
    EXPECT_EQ(moves[0]["balance_after"].toDouble(), 12);
    EXPECT_EQ(moves[0]["unit_cost"].toDouble(), 3);
    EXPECT_EQ(moves[0]["user_id"].toInt(), 7);

    const auto audit = f.audit();
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0]["action"].toText(), "create_product");
    EXPECT_EQ(audit[0]["entity_type"].toText(), "product");
    EXPECT_EQ(audit[0]["entity_id"].toInt(), id);
    // A create has no earlier row, so old values are null. New values hold the full inserted row,
    // including the fields the service fills in itself.
    EXPECT_TRUE(audit[0]["old_values"].isNull());
    const Json newValues = Json::parse(audit[0]["new_values"].text());
    EXPECT_EQ(newValues["warehouse_id"], 1);
    EXPECT_EQ(newValues["active"], 1);
    EXPECT_EQ(newValues["created_at"], now);

    const auto ops = f.outbox();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0]["entity_type"].toText(), "product");
    EXPECT_EQ(ops[0]["operation_type"].toText(), "upsert");
    // The first upsert is based on version 0, the version before the row existed, while the row
    // itself is already at version 1.
    EXPECT_EQ(ops[0]["base_version"].toInt(), 0);
    EXPECT_EQ(ops[0]["entity_uuid"].toText(), p["sync_uuid"].toText());
    const Json payload = Json::parse(ops[0]["payload_json"].text());
    // The payload starts with name and leaves out fields that stay on this machine, such as the
    // image path and the sync state, but it does carry sync_version.
    EXPECT_EQ(keysOf(payload).front(), "name");
    EXPECT_FALSE(payload.contains("image_path"));
    EXPECT_FALSE(payload.contains("sync_state"));
    EXPECT_EQ(payload["sync_version"], 1);
    // The stored hash is the hex text of the SHA-256 of the exact payload text stored, so any
    // change to that text no longer matches its hash.
    const auto digest = sha256(ops[0]["payload_json"].text());
    EXPECT_EQ(ops[0]["payload_hash"].toText(), toHex(digest.data(), digest.size()));
}

// The active_warehouse_id setting chooses the warehouse only when the values map does not name a
// warehouse_id itself.
TEST(Products, NewProductGoesToTheActiveWarehouseUnlessTheMapSaysOtherwise) {
    BusinessFixture f;
    const auto wh = f.store.saveWarehouse("الفرع");
    f.store.setSetting("active_warehouse_id", std::to_string(wh));
    EXPECT_EQ(f.product(f.service.saveProduct(productValues("a"), 1))["warehouse_id"].toInt(), wh);
    Json v = productValues("b");
    v["warehouse_id"] = 1;
    EXPECT_EQ(f.product(f.service.saveProduct(v, 1))["warehouse_id"].toInt(), 1);
}

// One product is saved four times: created at 12, edited to 10, edited identically, then edited
// with only a price. Every save raises the version by one, but only the edit that changes the
// quantity adds a movement.
TEST(Products, EditsRecordQuantityChangesAndVersions) {
    BusinessFixture f;
    const auto id = f.service.saveProduct(productValues("قهوة", 12), 1);
    // The clock moves between saves so the test can show that created_at keeps the first save's
    // time.
    f.clock.advance(std::chrono::seconds(1));
    f.service.saveProduct(productValues("قهوة", 10), 2, id);
    f.clock.advance(std::chrono::seconds(1));
    f.service.saveProduct(productValues("قهوة", 10), 2, id);  // same quantity: no movement
    Json priceOnly = Json{{"name", "قهوة"}, {"sale_price", 6.5}};
    f.service.saveProduct(priceOnly, 2, id);  // quantity left out: stock kept, no movement

    const auto moves = f.movements(id);
    ASSERT_EQ(moves.size(), 2u);
    // Going from 12 to 10 records the difference, 2, as quantity out, leaving a balance of 10.
    EXPECT_EQ(moves[1]["quantity_out"].toDouble(), 2);
    EXPECT_EQ(moves[1]["quantity_in"].toDouble(), 0);
    EXPECT_EQ(moves[1]["balance_after"].toDouble(), 10);
    const Row p = f.product(id);
    EXPECT_EQ(p["quantity"].toDouble(), 10);
    EXPECT_EQ(p["sale_price"].toDouble(), 6.5);
    // Version 4 is one for the create plus one for each of three edits, including the two that
    // changed no stock.
    EXPECT_EQ(p["sync_version"].toInt(), 4);
    EXPECT_EQ(p["created_at"].toText(), localIsoText(fixedTime()));

    const auto ops = f.outbox();
    ASSERT_EQ(ops.size(), 4u);
    // The i-th outbox entry is based on version i and carries version i+1, so each operation
    // builds on the one before it.
    for (std::size_t i = 0; i < ops.size(); ++i) {
        EXPECT_EQ(ops[i]["base_version"].toInt(), static_cast<std::int64_t>(i));
        EXPECT_EQ(Json::parse(ops[i]["payload_json"].text())["sync_version"], static_cast<int>(i + 1));
    }
    const auto audit = f.audit();
    EXPECT_EQ(audit[1]["action"].toText(), "edit_product");
    // The edit's audit holds the row as stored before the save in old values and the saved values
    // in new values, so 12 and then 10.
    const Json old = Json::parse(audit[1]["old_values"].text());
    EXPECT_EQ(old["quantity"], 12.0) << "the stored row before the edit";
    EXPECT_EQ(Json::parse(audit[1]["new_values"].text())["quantity"], 10.0);
}

TEST(Products, BarcodesAreNormalisedAndUniqueAmongActiveProducts) {
    BusinessFixture f;
    Json v = productValues("أول");
    v["barcode"] = "\u200f \u0661\u0662\u0663 \u06f4\u06f5 ";  // RLM, blanks, Arabic-Indic 123, Extended 45
    const auto first = f.service.saveProduct(v, 1);
    // The direction mark and the blanks are dropped and both kinds of Arabic-Indic digits become
    // ASCII, which leaves 12345.
    EXPECT_EQ(f.product(first)["barcode"].toText(), "12345");

    Json clash = productValues("ثاني");
    clash["barcode"] = "12345";
    // A second active product with the same normalised barcode is refused with an
    // InvalidStateError whose message names the product that holds the barcode.
    try {
        f.service.saveProduct(clash, 1);
        ADD_FAILURE() << "a barcode of an active product must be refused";
    } catch (const InvalidStateError& e) {
        EXPECT_STREQ(e.what(), "الباركود مستخدم للمنتج أول");
    }
    // The product itself may keep its barcode.
    EXPECT_NO_THROW(f.service.saveProduct(v, 1, first));
    // Empty barcodes never conflict.
    EXPECT_NO_THROW(f.service.saveProduct(productValues("بلا ١"), 1));
    EXPECT_NO_THROW(f.service.saveProduct(productValues("بلا ٢"), 1));
    // Once archived, the barcode is free again.
    f.service.archiveProduct(first, 1);
    // The first product is archived now, so the same values that were refused earlier save without
    // error.
    const auto second = f.service.saveProduct(clash, 1);
    EXPECT_EQ(f.product(second)["barcode"].toText(), "12345");
    // An edit that does not mention the barcode keeps it.
    f.service.saveProduct(Json{{"name", "ثاني"}, {"low_stock", 2.0}}, 1, second);
    EXPECT_EQ(f.product(second)["barcode"].toText(), "12345");
}

// Each refusal is compared with a dump of all table contents taken before any call. A rejected
// save or archive must therefore leave no partial row, movement, audit entry or outbox entry.
TEST(Products, RefusalsWriteNothing) {
    BusinessFixture f;
    const auto before = contentDump(f.db());
    struct Case {
        const char* what;
        Json values;
        std::optional<std::int64_t> id;
        const char* message;
    };
    // Copies the full values map and overrides one key, so each case differs from a valid product
    // in exactly that key.
    auto with = [](const char* key, Json value) {
        Json v = productValues("x");
        v[key] = std::move(value);
        return v;
    };
    // Bad numbers, a blank or missing name and a non-numeric price all share one general message.
    // Keys are checked against the product columns, so an unknown key, a key holding SQL text and
    // the id column are each refused by name. A non-scalar value is refused for its field.
    const Case cases[] = {
        {"blank name", with("name", "   "), std::nullopt, "بيانات المنتج غير صالحة"},
        {"no name", Json{{"sale_price", 1.0}}, std::nullopt, "بيانات المنتج غير صالحة"},
        {"negative sale price", with("sale_price", -1), std::nullopt, "بيانات المنتج غير صالحة"},
        {"negative cost", with("cost_price", -0.5), std::nullopt, "بيانات المنتج غير صالحة"},
        {"zero purchase factor", with("purchase_factor", 0), std::nullopt, "بيانات المنتج غير صالحة"},
        {"negative sale factor", with("sale_factor", -2), std::nullopt, "بيانات المنتج غير صالحة"},
        {"a price that is not a number", with("sale_price", "abc"), std::nullopt, "بيانات المنتج غير صالحة"},
        {"a missing product", productValues("x"), 999, "المنتج غير موجود"},
        {"a key that is not a column", with("discount", 3), std::nullopt, "حقل غير معروف: discount"},
        {"a key that tries SQL", with("name\" = 'x', \"active", 0), std::nullopt,
         "حقل غير معروف: name\" = 'x', \"active"},
        {"the row id", with("id", 77), std::nullopt, "حقل غير معروف: id"},
        {"a nested value", with("sku", Json::array({1})), std::nullopt, "قيمة غير صالحة للحقل: sku"},
    };
    for (const auto& c : cases) {
        try {
            f.service.saveProduct(c.values, 1, c.id);
            ADD_FAILURE() << c.what;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
        // The dump is compared after every case, not only at the end, so a failure names the case
        // that wrote something.
        EXPECT_EQ(contentDump(f.db()), before) << c.what;
    }
    // Archiving an id that does not exist throws, and it also writes nothing.
    EXPECT_THROW(f.service.archiveProduct(999, 1), InvalidStateError);
    EXPECT_EQ(contentDump(f.db()), before);
}

// A negative opening quantity is stored as given and recorded as quantity out; for example, -4
// gives 4 out.
TEST(Products, NegativeOpeningQuantityIsAccepted) {
    BusinessFixture f;
    const auto id = f.service.saveProduct(productValues("x", -4), 1);
    EXPECT_EQ(f.product(id)["quantity"].toDouble(), -4);
    EXPECT_EQ(f.movements(id)[0]["quantity_out"].toDouble(), 4);
}

// Archiving sets active to 0 and stamps deleted_at but leaves the quantity alone. Every archive,
// even a repeated one, raises the version and queues another outbox entry.
TEST(Products, ArchiveKeepsStockAndQueuesADelete) {
    BusinessFixture f;
    const auto id = f.service.saveProduct(productValues("x", 5), 1);
    f.service.saveProduct(productValues("x", 5), 1, id);
    f.clock.advance(std::chrono::minutes(1));
    f.service.archiveProduct(id, 3);
    f.service.archiveProduct(id, 3);  // archiving again is allowed
    const Row p = f.product(id);
    const std::string at = localIsoText(fixedTime() + std::chrono::minutes(1));
    EXPECT_EQ(p["active"].toInt(), 0);
    EXPECT_EQ(p["quantity"].toDouble(), 5);
    EXPECT_EQ(p["deleted_at"].toText(), at);
    // Version 4 comes from the create, one edit and two archives.
    EXPECT_EQ(p["sync_version"].toInt(), 4);
    const auto ops = f.outbox();
    ASSERT_EQ(ops.size(), 4u);
    // The third entry is the first archive: a delete based on version 2 whose payload holds only
    // the sync uuid and the deletion time, in that order.
    EXPECT_EQ(ops[2]["operation_type"].toText(), "delete");
    EXPECT_EQ(ops[2]["base_version"].toInt(), 2);
    const Json marker = Json::parse(ops[2]["payload_json"].text());
    EXPECT_EQ(keysOf(marker), (std::vector<std::string>{"sync_uuid", "deleted_at"}));
    EXPECT_EQ(marker["deleted_at"], at);
    const auto audit = f.audit();
    EXPECT_EQ(audit[2]["action"].toText(), "deactivate_product");
    // The archive's audit records only the changed active flag, together with the archiving user
    // 3.
    EXPECT_EQ(audit[2]["new_values"].toText(), R"({"active":0})");
    EXPECT_EQ(audit[2]["user_id"].toInt(), 3);
}

// A customer save whose name matches an active customer, ignoring case and surrounding blanks,
// returns the existing id and writes nothing. Suppliers get no such check.
TEST(Parties, CustomersAreNotDuplicatedButSuppliersMayBe) {
    BusinessFixture f;
    const auto ali = f.service.saveParty(Json{{"name", "Ali Hassan"}, {"phone", "70"}}, "customer", 1);
    // Counted after the first save, so the test can show that the duplicate saves add no outbox
    // entries.
    const auto outboxBefore = f.outbox().size();
    for (const char* same : {"ali hassan", "  ALI HASSAN ", "Ali Hassan"})
        EXPECT_EQ(f.service.saveParty(Json{{"name", same}}, "customer", 1), ali) << same;
    EXPECT_EQ(f.outbox().size(), outboxBefore) << "nothing written for a duplicate";
    // Only the first create is audited; none of the matched saves is.
    EXPECT_EQ(f.audit().size(), 1u);
    // A name that differs by even one character counts as a new customer.
    EXPECT_NE(f.service.saveParty(Json{{"name", "Ali Hassan2"}}, "customer", 1), ali);
    // Archived customers do not count.
    f.service.archiveParty(ali, "customer", 1);
    EXPECT_NE(f.service.saveParty(Json{{"name", "ali hassan"}}, "customer", 1), ali);

    const auto s1 = f.service.saveParty(Json{{"name", "مورد"}}, "supplier", 1);
    const auto s2 = f.service.saveParty(Json{{"name", "مورد"}}, "supplier", 1);
    // Two suppliers with the same name are both created, with different ids.
    EXPECT_NE(s1, s2);
}

// Runs the same create, edit and archive steps for both party types, each on a fresh fixture. The
// table name and the audit reference prefix are chosen from the type.
TEST(Parties, CreateEditArchiveWithVersionsAuditAndPayloads) {
    for (const std::string type : {"customer", "supplier"}) {
        BusinessFixture f;
        const std::string table = type == "customer" ? "customers" : "suppliers";
        const std::string upper = type == "customer" ? "CUSTOMER-" : "SUPPLIER-";
        const auto id = f.service.saveParty(
            Json{{"name", " سامر "}, {"phone", ""}, {"address", ""}, {"notes", "أضيف أثناء فاتورة بيع"}}, type, 5);
        f.db().execute("UPDATE " + table + " SET balance = 40 WHERE id = ?", {id});  // as a ledger would
        f.service.saveParty(Json{{"name", "سامر"}, {"phone", "03"}}, type, 5, id);
        f.service.archiveParty(id, type, 5);

        const Row row = *f.db().queryRow("SELECT * FROM " + table + " WHERE id = ?", {id});
        EXPECT_EQ(row["name"].toText(), "سامر");
        EXPECT_EQ(row["phone"].toText(), "03");
        EXPECT_EQ(row["balance"].toDouble(), 40) << "edits and archiving leave the balance alone";
        EXPECT_EQ(row["active"].toInt(), 0);
        // Version 3 comes from the create, the edit and the archive.
        EXPECT_EQ(row["sync_version"].toInt(), 3);

        const auto ops = f.outbox();
        ASSERT_EQ(ops.size(), 3u);
        // Base versions 0, 1 and 2 link the three operations, and the archive is sent as a delete.
        const std::pair<const char*, int> expected[] = {{"upsert", 0}, {"upsert", 1}, {"delete", 2}};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(ops[i]["entity_type"].toText(), type);
            EXPECT_EQ(ops[i]["operation_type"].toText(), expected[i].first);
            EXPECT_EQ(ops[i]["base_version"].toInt(), expected[i].second);
        }
        const Json first = Json::parse(ops[0]["payload_json"].text());
        EXPECT_FALSE(first.contains("balance")) << "the balance never travels";
        EXPECT_FALSE(first.contains("id"));
        EXPECT_EQ(first["notes"], "أضيف أثناء فاتورة بيع");

        const auto audit = f.audit();
        ASSERT_EQ(audit.size(), 3u);
        EXPECT_EQ(audit[0]["action"].toText(), "create_" + type);
        EXPECT_EQ(audit[1]["action"].toText(), "edit_" + type);
        EXPECT_EQ(audit[2]["action"].toText(), "deactivate_" + type);
        for (const auto& a : audit) {
            // Every audit entry refers to the party as the upper-case type prefix plus the id, for
            // example CUSTOMER-1.
            EXPECT_EQ(a["reference"].toText(), upper + std::to_string(id));
            EXPECT_EQ(a["entity_type"].toText(), type);
        }
        // The create's audit still records a starting balance of 0, even though the balance is
        // never put into the payload.
        EXPECT_EQ(Json::parse(audit[0]["new_values"].text())["balance"], 0.0);
    }
}

TEST(Parties, RefusalsWriteNothing) {
    BusinessFixture f;
    // A customer is created before the dump, so the edit and archive cases have an existing id to
    // work on.
    const auto id = f.service.saveParty(Json{{"name", "زبون"}}, "customer", 1);
    const auto before = contentDump(f.db());
    struct Case {
        const char* what;
        // Each case is a whole call, because saves and archives take different arguments.
        std::function<void()> call;
        const char* message;
    };
    // The balance cannot be set through a save. When address is also given, the refusal names only
    // sku, the key the customers table lacks. A bad type gets its own message when archiving,
    // different from the one when saving.
    const Case cases[] = {
        {"unknown type", [&] { f.service.saveParty(Json{{"name", "x"}}, "employee", 1); }, "بيانات الحساب غير صالحة"},
        {"blank name", [&] { f.service.saveParty(Json{{"name", "  "}}, "supplier", 1); }, "بيانات الحساب غير صالحة"},
        {"no name", [&] { f.service.saveParty(Json{{"phone", "1"}}, "customer", 1); }, "بيانات الحساب غير صالحة"},
        {"missing party", [&] { f.service.saveParty(Json{{"name", "x"}}, "customer", 1, 999); }, "الحساب غير موجود"},
        {"balance set by hand", [&] { f.service.saveParty(Json{{"name", "x"}, {"balance", 5.0}}, "customer", 1, id); },
         "حقل غير معروف: balance"},
        {"a key of the other table", [&] { f.service.saveParty(Json{{"name", "x"}, {"address", "y"}, {"sku", 1}}, "customer", 1); },
         "حقل غير معروف: sku"},
        {"archive unknown type", [&] { f.service.archiveParty(id, "client", 1); }, "نوع الحساب غير صالح"},
        {"archive missing", [&] { f.service.archiveParty(999, "supplier", 1); }, "الحساب غير موجود"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
        EXPECT_EQ(contentDump(f.db()), before) << c.what;
    }
}

}  // namespace
}  // namespace tavlo::test
