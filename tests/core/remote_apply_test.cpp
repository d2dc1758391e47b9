// Applying operations pulled from other devices: each device's own postings,
// taken from its outbox, rebuild the same books on another device.

#include <gtest/gtest.h>

#include "support/business_fixture.h"
#include "support/store_inspect.h"
#include "sync/remote_applier.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

// One device: a store, its business service and its applier.
struct Device : BusinessFixture {
    // The applier shares the fixture's store, service and clock, so what it writes lands in the
    // database the fixture inspects, and the timestamps it sets come from the fixed clock, as the
    // updated_at and created_at checks below expect.
    RemoteApplier applier{store, service, clock};
    // Counter for drainOutbox: each drained row takes the next value, so versions start at 1 and
    // keep rising across successive drains of the same Device, never repeating.
    std::int64_t version = 0;

    // Applies pulled operations as one page.
    void apply(const std::vector<Json>& page, const std::string& ownDeviceId = "this-device") {
        // The whole page runs in one transaction; the refusal test below expects that an exception
        // from any operation leaves nothing of the page behind, including operations applied
        // before it, and that the exception still reaches the caller.
        inTransaction(db(), [&](Transaction& tx) {
            // Operations are applied in page order; ownDeviceId is the id this device answers to,
            // and an operation whose originDeviceId matches it changes nothing, as the
            // own-operations test shows by passing the catalogue helper's origin here.
            for (const auto& op : page) applier._applyRemote(tx, op, ownDeviceId);
        });
    }
    // Wraps one operation as a page of one, with the default own device id, so it is applied in
    // its own transaction.
    void apply(const Json& op) { apply(std::vector<Json>{op}); }

    // Everything this device queued, as the service would hand it to others.
    std::vector<Json> drainOutbox(const std::string& deviceId = "device-a") {
        std::vector<Json> ops;
        // Ordering by id keeps operations in the order they were queued, so a customer queued
        // before a sale reaches the other device first; a payment whose customer has not arrived
        // is refused.
        for (const auto& r : db().query("SELECT * FROM sync_outbox ORDER BY id")) {
            Json op = Json::object();
            op["entityType"] = r["entity_type"].text();
            op["entityUuid"] = r["entity_uuid"].text();
            // Successive rows get successive versions: a first drain of five rows numbers them 1
            // to 5, and the next drain continues at 6.
            op["version"] = ++version;
            const Json payload = Json::parse(r["payload_json"].text());
            // Only delete operations carry a deletion time, read from the payload's deleted_at;
            // every other operation sends null here.
            op["deletedAt"] = r["operation_type"].text() == "delete" ? payload["deleted_at"] : Json(nullptr);
            op["originDeviceId"] = deviceId;
            op["payload"] = payload;
            ops.push_back(op);
        }
        // Emptying the outbox makes the next drain return only what was queued after this call, so
        // a second drain does not resend earlier operations.
        db().exec("DELETE FROM sync_outbox");
        return ops;
    }
};

// The origin "other" differs from apply's default own id, so these operations are applied; a null
// deletedAt makes the operation an upsert, a text one a deletion.
Json catalogueOp(const std::string& type, const std::string& uuid, std::int64_t version, Json payload,
                 Json deletedAt = nullptr) {
    return Json{{"entityType", type}, {"entityUuid", uuid},         {"version", version},
                {"deletedAt", deletedAt}, {"originDeviceId", "other"}, {"payload", std::move(payload)}};
}

TEST(RemoteCatalogue, VersionsPendingRowsAndStock) {
    Device b;
    const std::string uuid = b.product(1)["sync_uuid"].text();
    // Marking the row synced at version 2 gives the incoming version 3 something older to replace;
    // a pending row keeps its local values, as tested further down.
    b.db().exec("UPDATE products SET sync_state = 'synced', sync_version = 2 WHERE id = 1");
    // The payload's quantity is far from the seeded stock, so the check below can tell that stock
    // on an existing product is kept.
    const Json payload = Json{{"name", "دفتر كبير"}, {"sale_price", 6.0}, {"quantity", 999.0}, {"active", 1}};

    b.apply(catalogueOp("product", uuid, 3, payload));
    Row p = b.product(1);
    EXPECT_EQ(p["name"].toText(), "دفتر كبير");
    EXPECT_EQ(p["sale_price"].toDouble(), 6);
    EXPECT_EQ(p["quantity"].toDouble(), 20) << "stock on hand is never overwritten";
    EXPECT_EQ(p["sync_version"].toInt(), 3);
    EXPECT_EQ(p["sync_state"].toText(), "synced");
    // updated_at comes from the device's fixed clock, not from the payload.
    EXPECT_EQ(p["updated_at"].toText(), utcIsoText(fixedTime()));

    // An incoming version equal to the stored one is not newer, so only a strictly higher version
    // replaces the row.
    b.apply(catalogueOp("product", uuid, 3, Json{{"name", "نفس النسخة"}}));
    EXPECT_EQ(b.product(1)["name"].toText(), "دفتر كبير") << "same version: ignored";
    // A pending state stands for a local edit not yet sent; even version 9 against the stored 3
    // does not override it.
    b.db().exec("UPDATE products SET sync_state = 'pending' WHERE id = 1");
    b.apply(catalogueOp("product", uuid, 9, Json{{"name", "أحدث"}}));
    EXPECT_EQ(b.product(1)["name"].toText(), "دفتر كبير") << "a local pending change wins";

    // A product never seen: inserted with the payload's quantity and defaults.
    b.apply(catalogueOp("product", "new-product-uuid", 1, Json{{"quantity", 4.0}, {"barcode", "777"}}));
    // For a product not yet on this device the payload's quantity is used, unlike an update;
    // fields missing from the payload take the defaults checked below.
    const Row n = *b.db().queryRow("SELECT * FROM products WHERE sync_uuid = 'new-product-uuid'");
    EXPECT_EQ(n["name"].toText(), "منتج متزامن");
    EXPECT_EQ(n["category"].toText(), "عام");
    EXPECT_EQ(n["quantity"].toDouble(), 4);
    EXPECT_EQ(n["low_stock"].toDouble(), 5);
    EXPECT_EQ(n["unit"].toText(), "قطعة");
    EXPECT_EQ(n["active"].toInt(), 1);
    EXPECT_EQ(n["created_at"].toText(), utcIsoText(fixedTime()));
    // Remote changes queue nothing and log nothing, so applied operations are not sent back out or
    // recorded as local actions.
    EXPECT_EQ(b.db().scalar("SELECT COUNT(*) FROM sync_outbox").toInt(), 0);
    EXPECT_EQ(b.db().scalar("SELECT COUNT(*) FROM audit_log").toInt(), 0);
}

TEST(RemoteCatalogue, DeletionsArchiveOrLeaveAPlaceholder) {
    Device b;
    // The seeded category's uuid is read from the database so the deletion targets a row the
    // device already has.
    const std::string known = b.db().scalar("SELECT sync_uuid FROM categories WHERE name_ar = 'عام'").text();
    b.apply(catalogueOp("category", known, 5, Json{{"sync_uuid", known}, {"deleted_at", "2025-03-01T00:00:00.000"}},
                        "2025-03-01T00:00:00.000"));
    // A deletion of a known row archives it: active becomes 0 and deleted_at is set, while its
    // other columns, such as the name, stay.
    const Row c = *b.db().queryRow("SELECT * FROM categories WHERE sync_uuid = ?", {known});
    EXPECT_EQ(c["active"].toInt(), 0);
    EXPECT_EQ(c["deleted_at"].toText(), "2025-03-01T00:00:00.000");
    EXPECT_EQ(c["name_ar"].toText(), "عام");

    // A deletion of a uuid never seen inserts an inactive placeholder under a default name, so the
    // uuid is known if later operations name it.
    b.apply(catalogueOp("category", "unseen", 2, Json::object(), "2025-03-02T00:00:00.000"));
    const Row u = *b.db().queryRow("SELECT * FROM categories WHERE sync_uuid = 'unseen'");
    EXPECT_EQ(u["name_ar"].toText(), "سجل متزامن");
    EXPECT_EQ(u["active"].toInt(), 0);
}

TEST(RemoteSettings, OnlySharedKeysAndNewerVersions) {
    Device b;
    // Setting operations identify their row through AppDatabase::_settingSyncUuid of the key, so
    // the same key gives the same entity uuid wherever it is built.
    auto op = [](const std::string& key, const std::string& value, std::int64_t version) {
        return Json{{"entityType", "store_setting"},
                    {"entityUuid", AppDatabase::_settingSyncUuid(key)},
                    {"version", version},
                    {"originDeviceId", "other"},
                    {"payload", Json{{"key", key}, {"value", value}, {"updated_at", "2025-03-14T00:00:00.000Z"}}}};
    };
    // Four settings in one page: a key that is not shared is skipped, a shared one is applied, and
    // a second currency value at the same version as the first is not newer and is dropped.
    b.apply(std::vector<Json>{op("active_warehouse_id", "7", 4), op("receipt_total", "0", 2), op("currency", "€", 2),
                              op("currency", "£", 2)});
    EXPECT_EQ(b.store.setting("active_warehouse_id"), "");
    EXPECT_EQ(b.store.setting("receipt_total"), "0");
    EXPECT_EQ(b.store.setting("currency"), "€") << "the second at the same version is ignored";
    const Row row = *b.db().queryRow("SELECT * FROM settings WHERE key = 'currency'");
    EXPECT_EQ(row["sync_state"].toText(), "synced");
    EXPECT_EQ(row["sync_version"].toInt(), 2);
    // setSetting leaves the row pending, and a pending setting keeps its local value even against
    // version 50.
    b.store.setSetting("business_name", "محلي");  // pending
    b.apply(op("business_name", "بعيد", 50));
    EXPECT_EQ(b.store.setting("business_name"), "محلي");
}

TEST(RemoteEvents, OwnOperationsAndUnknownTypesChangeNothing) {
    Device b;
    const auto before = contentDump(b.db());
    // Passing "other" as the own device id makes the catalogue operation, whose origin is also
    // "other", this device's own; even version 99 changes nothing.
    b.apply(std::vector<Json>{catalogueOp("product", b.product(1)["sync_uuid"].text(), 99, Json{{"name", "x"}})}, "other");
    // An unknown entity type with no uuid or version is passed over without error and without
    // writing.
    b.apply(Json{{"entityType", "warehouse"}, {"payload", Json::object()}});
    EXPECT_EQ(contentDump(b.db()), before);
}

// Postings made on device A and pulled by device B give B the same books.
TEST(RemoteEvents, PostingsOfOneDeviceRebuildTheSameBooksOnAnother) {
    Device a, b;
    // Clearing A's seeded outbox leaves only the postings below to drain, so B receives A's events
    // and not its initial catalogue.
    a.db().exec("DELETE FROM sync_outbox");
    // Both devices start from the same catalogue: B learns A's seed products.
    for (std::int64_t id = 1; id <= 3; ++id)
        b.db().execute("UPDATE products SET sync_uuid = ? WHERE id = ?", {a.product(id)["sync_uuid"], id});

    // Parties and documents are created through A's business service, so each posting queues its
    // own outbox operations.
    const auto customer = a.service.saveParty(Json{{"name", "نور"}}, "customer", 1);
    const auto supplier = a.service.saveParty(Json{{"name", "مورد"}}, "supplier", 1);
    // Two boxes of conversion factor 5 at a cost of 10 per box; one box of this line is returned
    // further down.
    const auto pid = a.service
                         .createPurchase(supplier, Json::array({Json{{"product_id", 3}, {"quantity", 2.0}, {"cost_price", 10.0},
                                                                     {"conversion_factor", 5.0}, {"sale_price", 15.0}}}),
                                         4, 1)["id"]
                         .get<std::int64_t>();
    const auto sale = a.service.saveSale(customer, "نور",
                                         Json::array({Json{{"product_id", 1}, {"cart_quantity", 3.0}},
                                                      Json{{"product_id", 3}, {"cart_quantity", 4.0}}}),
                                         "آجل", "retail", 20, 1)["id"]
                          .get<std::int64_t>();
    // From here every kind of posting follows on A only: payment, sale and purchase returns,
    // expense, cash movement, manual customer movement, supplier payment, stocktake and cash
    // closing.
    a.service.customerPayment(customer, {sale}, 1, 30);
    a.service.returnSale(Json::array({Json{{"sale_item_id", a.db().scalar("SELECT id FROM sale_items WHERE product_id = 3").toInt()},
                                           {"quantity", 1.0}}}),
                         sale, 1, 5);
    a.service.returnPurchase(Json::array({Json{{"purchase_item_id", a.db().scalar("SELECT id FROM purchase_items").toInt()},
                                               {"quantity", 1.0}}}),
                             "", pid, 1, 10);
    a.service.addExpense("نقل", "2025-03-14T10:00:00.000", "", 1, 12);
    a.service.cashAdjustment("إيداع", "قبض", 1, 50);
    a.service.customerManualMovement(customer, true, "رصيد", 1, 7);
    a.service.supplierPayment(supplier, 1, 5);
    a.service.confirmStocktake(Json::array({Json{{"product_id", 2}, {"counted_quantity", 33.0}}}), 1);
    a.service.closeCashbox("", 1, 100);

    // Everything A queued is drained and applied on B as a single page, in queue order.
    b.apply(a.drainOutbox());

    // Snapshot of the books by sync_uuid, quantities and amounts, leaving out local row ids, so
    // the two devices can be compared.
    auto books = [](Device& d) {
        Database& db = d.db();
        Json j = Json::object();
        j["stock"] = toJson(db.query("SELECT sync_uuid, quantity, cost_price, sale_price FROM products ORDER BY id"));
        j["customers"] = toJson(db.query("SELECT sync_uuid, balance FROM customers ORDER BY id"));
        j["suppliers"] = toJson(db.query("SELECT sync_uuid, balance FROM suppliers ORDER BY id"));
        j["cash"] = BusinessService::cashBalance(db);
        j["sales"] = toJson(db.query("SELECT invoice_no, total, paid, cost_total, sync_uuid FROM sales ORDER BY id"));
        j["allocations"] = toJson(db.query("SELECT amount FROM customer_payment_allocations ORDER BY id"));
        j["returns"] = toJson(db.query("SELECT return_no, total, refund_amount FROM sale_returns ORDER BY id"));
        j["purchase_returns"] = toJson(db.query("SELECT return_no, total, refund_amount FROM purchase_returns ORDER BY id"));
        // Adjustment movements are left out of this comparison; every other movement type must
        // match.
        j["movements"] = toJson(db.query(
            "SELECT movement_type, quantity_in, quantity_out, balance_after FROM inventory_movements "
            "WHERE movement_type <> 'adjustment' ORDER BY product_id, id"));
        j["lots"] = toJson(db.query("SELECT product_id, quantity_remaining FROM product_price_lots ORDER BY product_id, id"));
        j["expenses"] = toJson(db.query("SELECT category, amount, sync_uuid FROM expenses"));
        j["closings"] = toJson(db.query("SELECT expected_amount, counted_amount FROM cash_closings"));
        return j;
    };
    // Comparing pretty-printed dumps as strings shows the differing figures in the failure output.
    EXPECT_EQ(books(b).dump(2), books(a).dump(2));
    EXPECT_EQ(b.db().scalar("SELECT COUNT(*) FROM sync_outbox").toInt(), 0) << "applied operations never travel back";
    EXPECT_EQ(b.db().scalar("SELECT COUNT(*) FROM audit_log").toInt(), 0);
    // Every sale written from a remote operation is marked synced, so B holds none waiting to be
    // uploaded.
    EXPECT_EQ(b.db().scalar("SELECT COUNT(*) FROM sales WHERE sync_state <> 'synced'").toInt(), 0);

    // An edit and then a deletion on A follow on B.
    a.service.deleteSale(a.service.saveSale(std::nullopt, "عميل نقدي", Json::array({Json{{"product_id", 2}, {"cart_quantity", 1.0}}}),
                                            "نقدي", "retail", 1.25, 1)["id"],
                         1);
    // A credit sale of two units; the next call passes its id as the last argument and rewrites
    // that same sale to five units.
    const auto s2 = a.service.saveSale(customer, "نور", Json::array({Json{{"product_id", 2}, {"cart_quantity", 2.0}}}), "آجل",
                                       "retail", 0, 1)["id"]
                        .get<std::int64_t>();
    a.service.saveSale(customer, "نور", Json::array({Json{{"product_id", 2}, {"cart_quantity", 5.0}}}), "آجل", "retail", 0, 1,
                       std::nullopt, s2);
    // The second drain continues the version counter, so these operations are newer than those of
    // the first page.
    b.apply(a.drainOutbox());
    EXPECT_EQ(books(b).dump(2), books(a).dump(2));
}

TEST(RemoteEvents, RefusalsUndoTheWholePage) {
    Device b;
    // B's seeded outbox is emptied before the snapshot so its leftover rows cannot differ from
    // what the check expects.
    b.db().exec("DELETE FROM sync_outbox");
    const auto before = contentDump(b.db());
    // A valid new product goes first on every page; if the page were not rolled back, this insert
    // would stay and the content check would fail.
    const Json goodProduct = catalogueOp("product", "p-uuid", 1, Json{{"name", "جديد"}, {"quantity", 5.0}});
    struct Case {
        const char* what;
        Json op;
        const char* message;
    };
    // The customer uuid matches no customer on B, so the payment is refused as arriving before its
    // customer.
    const Json payment = Json{{"event_uuid", "e1"}, {"customer_uuid", "nobody"}, {"amount", 5.0}};
    // Each case pairs a malformed or out-of-order operation with the exact message the applier
    // throws for it, covering missing fields, unknown references, wrong JSON types and nested
    // values.
    const Case cases[] = {
        {"payment before its customer", Json{{"entityType", "customer_payment"}, {"payload", payment}}, "عميل الدفعة لم يصل بعد"},
        {"payment without amount", Json{{"entityType", "supplier_payment"}, {"payload", Json{{"event_uuid", "e"}}}},
         "الحركة المالية السحابية غير صالحة"},
        {"cash movement of unknown type",
         Json{{"entityType", "cash_adjustment"}, {"payload", Json{{"event_uuid", "e"}, {"amount", 1.0}, {"type", "x"}}}},
         "نوع حركة الصندوق غير صالح"},
        {"sale without aggregate", Json{{"entityType", "sale"}, {"payload", Json{{"action", "created"}}}}, "حدث فاتورة البيع غير صالح"},
        {"sale without items", Json{{"entityType", "sale"}, {"payload", Json{{"aggregate_uuid", "s"}, {"action", "created"}}}},
         "فاتورة سحابية بلا أصناف"},
        {"sale of an unknown product",
         Json{{"entityType", "sale"},
              {"payload", Json{{"aggregate_uuid", "s"}, {"action", "created"}, {"items", Json::array({Json{{"product_uuid", "zz"}}})}}}},
         "منتج الفاتورة لم يصل إلى الجهاز بعد"},
        {"return of an unknown sale", Json{{"entityType", "sale_return"}, {"payload", Json{{"aggregate_uuid", "r"}, {"sale_uuid", "zz"}}}},
         "فاتورة المرتجع لم تصل بعد"},
        {"purchase from an unknown supplier",
         Json{{"entityType", "purchase"},
              {"payload", Json{{"aggregate_uuid", "p"}, {"action", "created"}, {"items", Json::array({Json::object()})}}}},
         "مورد الفاتورة لم يصل إلى الجهاز بعد"},
        {"stocktake of another kind", Json{{"entityType", "stock_movement"}, {"payload", Json{{"action", "x"}}}},
         "حركة المخزون السحابية غير مدعومة"},
        {"a total that is text",
         Json{{"entityType", "sale"},
              {"payload", Json{{"aggregate_uuid", "s"}, {"action", "created"}, {"invoice", Json{{"total", "100"}}},
                               {"items", Json::array({Json::object()})}}}},
         "بيانات سحابية غير صالحة في الحقل total"},
        {"a catalogue upsert without version", Json{{"entityType", "unit"}, {"entityUuid", "u"}, {"payload", Json::object()}},
         "بيانات سحابية غير صالحة في الحقل version"},
        {"a nested value for a column",
         catalogueOp("product", "p2", 1, Json{{"name", Json::array({"x"})}}), "بيانات سحابية غير صالحة في الحقل name"},
    };
    for (const auto& c : cases) {
        try {
            b.apply(std::vector<Json>{goodProduct, c.op});  // the first applies, the second refuses
            // Reaching here means the bad operation was accepted.
            ADD_FAILURE() << c.what;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
        // After the refusal the database must equal the snapshot, so the good product applied
        // earlier in the same page is gone too.
        EXPECT_EQ(contentDump(b.db()), before) << c.what << ": nothing of the page stays";
    }
}

TEST(RemoteEvents, EdgeCasesOfDocuments) {
    Device a, b;
    a.db().exec("DELETE FROM sync_outbox");
    b.db().exec("DELETE FROM sync_outbox");
    for (std::int64_t id = 1; id <= 3; ++id)
        b.db().execute("UPDATE products SET sync_uuid = ? WHERE id = ?", {a.product(id)["sync_uuid"], id});
    // B already has a local sale numbered 1: A's sale 1 arrives as "1-xxxx".
    b.service.saveSale(std::nullopt, "عميل نقدي", Json::array({Json{{"product_id", 2}, {"cart_quantity", 1.0}}}), "نقدي",
                       "retail", 1.25, 1);
    // The local sale's outbox rows are removed; only applied operations are under test here.
    b.db().exec("DELETE FROM sync_outbox");
    // A's customer never reaches B: the sale is stored without customer.
    const auto customer = a.service.saveParty(Json{{"name", "غائب"}}, "customer", 1);
    // The customer's outbox rows are dropped, so only the sale reaches B and its customer never
    // does.
    a.db().exec("DELETE FROM sync_outbox");
    a.service.saveSale(customer, "غائب", Json::array({Json{{"product_id", 1}, {"cart_quantity", 2.0}}}), "آجل", "retail", 0, 1);
    const auto ops = a.drainOutbox();
    b.apply(ops);
    // Only the sale from A is in the synced state, so this picks it and not B's local sale.
    const Row sale = *b.db().queryRow("SELECT * FROM sales WHERE sync_state = 'synced'");
    // A's outbox was emptied after the customer, so the first drained operation is the sale, and
    // its payload names the aggregate uuid.
    const std::string aggregate = ops[0]["payload"]["aggregate_uuid"];
    // Invoice number 1 is already taken on B, so the remote invoice becomes that number, a dash
    // and the first four characters of its aggregate uuid.
    EXPECT_EQ(sale["invoice_no"].toText(), "1-" + aggregate.substr(0, 4));
    // With the customer unknown, the sale keeps the customer's name but no link, and no customer
    // ledger entry is written.
    EXPECT_TRUE(sale["customer_id"].isNull());
    EXPECT_EQ(sale["customer_name"].toText(), "غائب");
    EXPECT_EQ(b.db().scalar("SELECT COUNT(*) FROM customer_ledger").toInt(), 0);

    // The same return applied twice is written once; a deletion of an unknown sale changes nothing.
    a.service.returnSale(Json::array({Json{{"sale_item_id", a.db().scalar("SELECT id FROM sale_items").toInt()}, {"quantity", 1.0}}}),
                         1, 1, 0);
    const auto returnOps = a.drainOutbox();
    // Applying the same return page twice writes the return once.
    b.apply(returnOps);
    b.apply(returnOps);
    EXPECT_EQ(b.db().scalar("SELECT COUNT(*) FROM sale_returns").toInt(), 1);
    const auto before = contentDump(b.db());
    // A deletion naming a sale this device never received changes nothing and raises no error.
    b.apply(Json{{"entityType", "sale"}, {"payload", Json{{"aggregate_uuid", "never-seen"}, {"action", "deleted"}}}});
    EXPECT_EQ(contentDump(b.db()), before);

    // Applying the same payment twice fails on its cash row's identity.
    const auto bc = b.service.saveParty(Json{{"name", "زبون ب"}}, "customer", 1);
    // The payment names B's own customer by its sync_uuid so the customer is found.
    const Json pay = Json{{"entityType", "customer_payment"},
                          {"payload", Json{{"event_uuid", "pay-1"}, {"amount", 5.0}, {"reference", "CP-1"},
                                           {"customer_uuid", b.db().scalar("SELECT sync_uuid FROM customers WHERE id = ?", {bc}).text()}}}};
    b.apply(pay);
    // The cash row takes the event uuid as its sync_uuid, so a second apply of the same event is
    // refused by the database.
    EXPECT_THROW(b.apply(pay), DatabaseError);
    // Another event with the same reference gets four characters of its own uuid.
    Json second = pay;
    // A new event uuid with the same reference CP-1: the stored reference becomes CP-1, a dash and
    // the first four characters of that uuid, here abcd.
    second["payload"]["event_uuid"] = "abcd-2";
    b.apply(second);
    EXPECT_EQ(b.db().scalar("SELECT reference FROM cash_entries WHERE sync_uuid = 'abcd-2'").toText(), "CP-1-abcd");
}

TEST(RemoteEvents, PurchasesAndTheirReturns) {
    Device b;
    b.db().exec("DELETE FROM sync_outbox");
    const auto supplier = b.service.saveParty(Json{{"name", "مورد"}}, "supplier", 1);
    const std::string supplierUuid = b.db().scalar("SELECT sync_uuid FROM suppliers WHERE id = ?", {supplier}).text();
    // A product of 10 units at a cost of 2 per unit.
    const auto pid = b.service.saveProduct(Json{{"name", "كرتونة"}, {"sale_price", 5.0}, {"cost_price", 2.0}, {"quantity", 10.0}}, 1);
    const std::string productUuid = b.product(pid)["sync_uuid"].text();
    // Three boxes of ten units at 25 per box: 30 base units at 2.5 each, total 75; the line's
    // sync_uuid is what returns refer to.
    auto purchase = [&](const std::string& action, const std::string& method, double paid) {
        return Json{{"entityType", "purchase"},
                    {"payload", Json{{"aggregate_uuid", "pur-1"},
                                     {"action", action},
                                     {"supplier_uuid", supplierUuid},
                                     {"invoice", Json{{"invoice_no", "88"}, {"total", 75.0}, {"paid", paid}, {"payment_method", method}}},
                                     {"items", Json::array({Json{{"product_uuid", productUuid}, {"quantity", 3.0},
                                                                 {"conversion_factor", 10.0}, {"base_quantity", 30.0},
                                                                 {"cost_price", 25.0}, {"sync_uuid", "line-1"}}})}}}};
    };
    // A credit purchase with 50 of the 75 paid.
    b.apply(purchase("created", "آجل", 50));
    Row p = b.product(pid);
    // Stock of 10 plus 30 base units gives 40.
    EXPECT_EQ(p["quantity"].toDouble(), 40);
    // Weighted cost: (10 × 2 + 30 × 2.5) / 40 = 95 / 40 = 2.375.
    EXPECT_DOUBLE_EQ(p["cost_price"].toDouble(), 2.375);
    EXPECT_EQ(b.db().scalar("SELECT quantity_remaining FROM product_price_lots WHERE purchase_item_id IS NOT NULL").toDouble(), 30);
    EXPECT_EQ(b.db().scalar("SELECT COUNT(*) FROM cash_entries").toInt(), 0) << "no cash for a method other than cash";
    // The purchase entry credits the supplier with the total, 75, and debits the amount paid, 50.
    const Row entry = *b.db().queryRow("SELECT * FROM supplier_ledger WHERE entry_type = 'purchase'");
    EXPECT_EQ(entry["credit"].toDouble(), 75);
    EXPECT_EQ(entry["debit"].toDouble(), 50);

    // A return of qty boxes of line-1, totalling qty × 25.
    auto ret = [&](const std::string& uuid, double qty) {
        return Json{{"entityType", "purchase_return"},
                    {"payload", Json{{"aggregate_uuid", uuid},
                                     {"purchase_uuid", "pur-1"},
                                     {"return", Json{{"return_no", "PR-9"}, {"total", qty * 25}}},
                                     {"items", Json::array({Json{{"purchase_item_uuid", "line-1"}, {"quantity", qty}}})}}}};
    };
    // Part of the goods sold here: an update of the purchase is refused.
    b.service.saveSale(std::nullopt, "عميل نقدي", Json::array({Json{{"product_id", pid}, {"cart_quantity", 35.0}}}), "نقدي",
                       "retail", 175, 1);
    // After 35 of the 40 units are sold, rewriting the purchase is refused with InvalidStateError.
    EXPECT_THROW(b.apply(purchase("updated", "نقدي", 75)), InvalidStateError);
    // Returning more than the stock on hand (5 here) is refused; 0.5 box (5 units) empties it and zeroes the cost.
    EXPECT_THROW(b.apply(ret("ret-big", 1)), InvalidStateError);
    // Half a box is 5 units; the repeat with the same aggregate uuid is ignored, leaving one
    // return row.
    b.apply(ret("ret-1", 0.5));
    b.apply(ret("ret-1", 0.5));
    EXPECT_EQ(b.db().scalar("SELECT COUNT(*) FROM purchase_returns").toInt(), 1);
    EXPECT_EQ(b.product(pid)["quantity"].toDouble(), 0);
    // With stock at zero the average cost falls to zero as well.
    EXPECT_EQ(b.product(pid)["cost_price"].toDouble(), 0);
}

TEST(RemoteEvents, StocktakesAreAppliedAgainstLocalStockOnce) {
    Device b;
    const std::string uuid = b.product(3)["sync_uuid"].text();
    // Local stock is set to 10 while the remote count claims a system quantity of 100.
    b.db().exec("UPDATE products SET quantity = 10 WHERE id = 3");
    const Json op = Json{{"entityType", "stock_movement"},
                         {"payload", Json{{"aggregate_uuid", "st-1"},
                                          {"action", "stocktake_confirmed"},
                                          {"stocktake", Json{{"stocktake_no", "ST-5"}, {"confirmed_at", "2025-03-14T12:00:00.000"}}},
                                          {"items", Json::array({Json{{"product_uuid", uuid}, {"counted_quantity", 8.0},
                                                                      {"system_quantity", 100.0}, {"difference", -92.0}}})}}}};
    // Applied twice; the same stocktake uuid is written once.
    b.apply(op);
    b.apply(op);
    const auto lines = b.db().query("SELECT * FROM stocktake_items");
    ASSERT_EQ(lines.size(), 1u);
    // The system quantity and difference are recomputed from local stock: 8 counted minus 10 on
    // hand gives −2, whatever the payload's 100 and −92 say.
    EXPECT_EQ(lines[0]["system_quantity"].toDouble(), 10);
    EXPECT_EQ(lines[0]["difference"].toDouble(), -2);
    EXPECT_EQ(b.product(3)["quantity"].toDouble(), 8);
    const Row m = *b.db().queryRow("SELECT * FROM inventory_movements WHERE movement_type = 'stocktake'");
    // A difference of −2 is recorded as 2 units out.
    EXPECT_EQ(m["quantity_out"].toDouble(), 2);
    // The movement takes its time from the stocktake's confirmed_at, and no local user is set on
    // it.
    EXPECT_EQ(m["created_at"].toText(), "2025-03-14T12:00:00.000");
    EXPECT_TRUE(m["user_id"].isNull());
}

}  // namespace
}  // namespace tavlo::test
