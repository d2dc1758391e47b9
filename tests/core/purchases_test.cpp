// Purchases: posting, editing and deleting, checked row by row.

#include <gtest/gtest.h>

#include "support/business_fixture.h"
#include "support/store_inspect.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

// Collects the keys in the order the Json type iterates them. The expected lists below are not
// alphabetical, so each comparison checks the order of the written fields as well as which fields
// there are.
std::vector<std::string> keysOf(const Json& j) {
    std::vector<std::string> k;
    for (const auto& [key, v] : j.items()) k.push_back(key);
    return k;
}

// Every test gets a fresh fixture with one supplier already saved, so `supplier` holds a valid id
// before any purchase is posted.
struct PurchaseFixture : BusinessFixture {
    std::int64_t supplier = 0;
    PurchaseFixture() { supplier = service.saveParty(Json{{"name", "مورد الورق"}}, "supplier", 1); }
    // Passing `purchaseId` re-posts over that existing purchase instead of creating a new one, as
    // the edit tests rely on. `due` left empty gives a purchase whose due_date is NULL.
    Json buy(Json items, double paid, std::optional<std::string> due = std::nullopt,
             std::optional<std::int64_t> purchaseId = std::nullopt) {
        // Every purchase made through `buy` is posted as user 3, which is why the stock movement
        // below expects user_id 3.
        return service.createPurchase(supplier, items, paid, 3, due, purchaseId);
    }
    // Reads the supplier's running balance straight from its row, so it shows what the posting
    // wrote rather than anything the service returns.
    double balance() { return db().scalar("SELECT balance FROM suppliers WHERE id = ?", {supplier}).toDouble(); }
    // The purchase factor of 10 makes a purchase line's quantity count boxes. Three boxes become
    // 30 base units, and a box cost of 25 becomes 2.5 per unit.
    std::int64_t boxProduct() {
        // 10 in stock at cost 4, sale price 5, bought in boxes of 10.
        return service.saveProduct(Json{{"name", "أقلام رصاص"}, {"sale_price", 5.0}, {"wholesale_price", 4.5},
                                        {"cost_price", 4.0}, {"quantity", 10.0}, {"purchase_factor", 10.0}},
                                   1);
    }
};

// Three boxes at 25 each give a total of 75, and paying all 75 leaves the supplier owing nothing.
// The unit cost is 25 ÷ 10 = 2.5, averaged with the 10 units in stock at 4 to give 115 ÷ 40 =
// 2.875. The line carries no sale or wholesale price, so both stay as they were.
TEST(Purchases, BoxesWithoutNewPricesKeepThePricesAndAverageTheCost) {
    PurchaseFixture f;
    const auto id = f.boxProduct();
    const Json r = f.buy(Json::array({Json{{"product_id", id}, {"quantity", 3.0}, {"cost_price", 25.0}}}), 75);
    // Being the first purchase, it takes id 1 and invoice number "1".
    EXPECT_EQ(compactJson(r), R"({"id":1,"invoice_no":"1","total":75.0,"balance":0.0})");
    const Row p = f.product(id);
    EXPECT_EQ(p["quantity"].toDouble(), 40);
    EXPECT_DOUBLE_EQ(p["cost_price"].toDouble(), (10 * 4 + 30 * 2.5) / 40);
    EXPECT_EQ(p["sale_price"].toDouble(), 5);
    EXPECT_EQ(p["wholesale_price"].toDouble(), 4.5);
    // The product's updated_at is the fixture's fixed clock time, rendered as local ISO text.
    EXPECT_EQ(p["updated_at"].toText(), localIsoText(fixedTime()));

    // Two lots are expected. The first has no purchase_item_id and stands for the stock already on
    // hand. The second belongs to the line and is priced at the unchanged retail price.
    const auto lots = f.db().query("SELECT * FROM product_price_lots WHERE product_id = ? ORDER BY id", {id});
    ASSERT_EQ(lots.size(), 2u);
    EXPECT_TRUE(lots[0]["purchase_item_id"].isNull()) << "the opening stock was covered first";
    EXPECT_EQ(lots[0]["quantity_remaining"].toDouble(), 10);
    EXPECT_EQ(lots[1]["quantity_remaining"].toDouble(), 30);
    EXPECT_EQ(lots[1]["retail_price"].toDouble(), 5);
    // The line keeps both the box count and the converted base_quantity, 3 × 10 = 30, along with
    // the factor that links them.
    const Row item = *f.db().queryRow("SELECT * FROM purchase_items");
    EXPECT_EQ(lots[1]["purchase_item_id"].toInt(), item["id"].toInt());
    EXPECT_EQ(item["base_quantity"].toDouble(), 30);
    EXPECT_EQ(item["conversion_factor"].toDouble(), 10);
    EXPECT_EQ(item["total"].toDouble(), 75);
    EXPECT_EQ(item["sale_price"].toDouble(), 5);

    // Paid in full with no due date given: the stored method is the cash label, due_date stays
    // NULL, and the supplier's name is copied onto the purchase.
    const Row purchase = *f.db().queryRow("SELECT * FROM purchases");
    EXPECT_EQ(purchase["payment_method"].toText(), "نقدي");
    EXPECT_EQ(purchase["supplier_name"].toText(), "مورد الورق");
    EXPECT_TRUE(purchase["due_date"].isNull());

    // One movement for the whole line: 30 units in, bringing stock to 40, at the per-unit cost 2.5
    // rather than the box cost.
    const auto m = f.db().query("SELECT * FROM inventory_movements WHERE reference_type = 'purchase'");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]["quantity_in"].toDouble(), 30);
    EXPECT_EQ(m[0]["balance_after"].toDouble(), 40);
    EXPECT_EQ(m[0]["unit_cost"].toDouble(), 2.5);
    EXPECT_EQ(m[0]["user_id"].toInt(), 3);

    // The 75 paid becomes a single outgoing cash entry in the purchases category, described by the
    // invoice number.
    const auto cash = f.db().query("SELECT * FROM cash_entries");
    ASSERT_EQ(cash.size(), 1u);
    EXPECT_EQ(cash[0]["type"].toText(), "صرف");
    EXPECT_EQ(cash[0]["category"].toText(), "مشتريات");
    EXPECT_EQ(cash[0]["description"].toText(), "فاتورة شراء 1");
    // A single ledger row records both the 75 owed (debit) and the 75 paid (credit), so
    // balance_after and the supplier's balance are both 0.
    const auto ledger = f.db().query("SELECT * FROM supplier_ledger");
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0]["debit"].toDouble(), 75);
    EXPECT_EQ(ledger[0]["credit"].toDouble(), 75);
    EXPECT_EQ(ledger[0]["balance_after"].toDouble(), 0);
    EXPECT_EQ(f.balance(), 0);

    // The audit row's new_values holds only the total, the amount paid and the lines, in that
    // order.
    const auto audit = f.audit().back();
    EXPECT_EQ(audit["action"].toText(), "create_purchase");
    EXPECT_EQ(keysOf(Json::parse(audit["new_values"].text())), (std::vector<std::string>{"total", "paid", "items"}));

    // The sync event names the supplier and each product by sync uuid, never by local id. The
    // items' key list has product_uuid but no product_id.
    const Json e = Json::parse(f.outbox().back()["payload_json"].text());
    EXPECT_EQ(keysOf(e), (std::vector<std::string>{"event_uuid", "aggregate_uuid", "action", "supplier_uuid", "invoice",
                                                   "items"}));
    EXPECT_EQ(e["supplier_uuid"], f.db().scalar("SELECT sync_uuid FROM suppliers").text());
    EXPECT_EQ(keysOf(e["invoice"]),
              (std::vector<std::string>{"invoice_no", "supplier_name", "total", "paid", "payment_method", "status",
                                        "notes", "created_at", "updated_at", "version", "due_date", "sync_uuid",
                                        "sync_version", "origin_device_uuid", "deleted_at"}));
    EXPECT_EQ(keysOf(e["items"][0]),
              (std::vector<std::string>{"product_name", "quantity", "cost_price", "total", "conversion_factor",
                                        "base_quantity", "sale_price", "wholesale_price", "sync_uuid", "sync_version",
                                        "origin_device_uuid", "deleted_at", "product_uuid"}));
}

// There are 10 units in stock at 5, and 20 more are bought at cost 3 with a new sale price of 6.
// The product switches to 6, but the older units keep a lot priced at 5.
TEST(Purchases, NewPricesApplyAndTheOldStockKeepsItsTier) {
    PurchaseFixture f;
    const auto id = f.service.saveProduct(Json{{"name", "عصير"}, {"sale_price", 5.0}, {"quantity", 10.0}}, 1);
    f.buy(Json::array({Json{{"product_id", id}, {"quantity", 20.0}, {"cost_price", 3.0}, {"sale_price", 6.0}}}), 0);
    EXPECT_EQ(f.product(id)["sale_price"].toDouble(), 6);
    EXPECT_EQ(f.db().scalar("SELECT group_concat(retail_price || ':' || quantity_remaining) FROM product_price_lots "
                            "WHERE product_id = ?",
                            {id})
                  .toText(),
              "5.0:10.0,6.0:20.0");
    // The arguments are: no customer id, the cash customer name, the lines, cash payment, retail
    // pricing, 72 paid, and user 1.
    const auto sale = f.service.saveSale(std::nullopt, "عميل نقدي",
                                         Json::array({Json{{"product_id", id}, {"cart_quantity", 12.0}}}), "نقدي",
                                         "retail", 72, 1);
    // The sale is 12 × 6 = 72, even though 10 of those units come out of the lot priced at 5.
    EXPECT_EQ(sale["total"], 72.0) << "the sale is priced at the current price";
    // Lots are drawn oldest first. The 10-unit lot empties, and the 2 units still needed come from
    // the 20-unit lot, leaving 18.
    EXPECT_EQ(f.lots(id), (std::vector<double>{0, 18}));
    // Nothing was paid on the purchase, so the supplier is owed 20 × 3 = 60.
    EXPECT_EQ(f.balance(), 60);
}

// Stock starts at −3 at cost 9. Buying 3 at 2 brings it to 0, and the cost becomes the line's 2
// rather than an average over the negative stock.
TEST(Purchases, NegativeStockPurchase) {
    PurchaseFixture f;
    const auto id = f.service.saveProduct(Json{{"name", "ملح"}, {"sale_price", 1.0}, {"cost_price", 9.0},
                                               {"quantity", -3.0}},
                                          1);
    f.buy(Json::array({Json{{"product_id", id}, {"quantity", 3.0}, {"cost_price", 2.0}}}), 6);
    EXPECT_EQ(f.product(id)["quantity"].toDouble(), 0);
    EXPECT_EQ(f.product(id)["cost_price"].toDouble(), 2);
    EXPECT_EQ(f.lots(id), (std::vector<double>{3})) << "no cover at negative stock; the line's full lot";
}

// Each refused call must throw with its exact message and leave the database byte-for-byte as it
// was. An archived supplier is refused with the same message as a supplier that does not exist.
TEST(Purchases, RefusalsWriteNothing) {
    PurchaseFixture f;
    const auto id = f.boxProduct();
    const auto archived = f.service.saveParty(Json{{"name", "قديم"}}, "supplier", 1);
    f.service.archiveParty(archived, "supplier", 1);
    // The snapshot is taken once and compared after every case, so a case that wrote a row before
    // throwing would show up as a difference.
    const auto before = contentDump(f.db());
    // Builds a valid line (1 unit at cost 10, total 10), with any field in `extra` overriding the
    // default. This keeps each case down to the one thing it breaks.
    auto line = [&](Json extra) {
        Json l = Json{{"product_id", id}, {"quantity", 1.0}, {"cost_price", 10.0}};
        for (auto& [k, v] : extra.items()) l[k] = v;
        return Json::array({l});
    };
    struct Case {
        const char* what;
        std::int64_t supplier;
        Json items;
        double paid;
        const char* message;
    };
    // The "paid above the total" case uses 10.0000001 against a total of 10, so even the smallest
    // overpayment is refused.
    const Case cases[] = {
        {"no lines", f.supplier, Json::array(), 0, "فاتورة الشراء فارغة"},
        {"archived supplier", archived, line({}), 0, "المورد غير موجود"},
        {"unknown supplier", 999, line({}), 0, "المورد غير موجود"},
        {"unknown product", f.supplier, line({{"product_id", 999}}), 0, "المنتج غير موجود"},
        {"zero quantity", f.supplier, line({{"quantity", 0.0}}), 0, "بيانات صنف الشراء غير صالحة"},
        {"negative cost", f.supplier, line({{"cost_price", -1.0}}), 0, "بيانات صنف الشراء غير صالحة"},
        {"negative sale price", f.supplier, line({{"sale_price", -1.0}}), 0, "بيانات صنف الشراء غير صالحة"},
        {"negative wholesale", f.supplier, line({{"wholesale_price", -0.1}}), 0, "بيانات صنف الشراء غير صالحة"},
        {"missing cost", f.supplier, Json::array({Json{{"product_id", id}, {"quantity", 1.0}}}), 0,
         "بيانات صنف الشراء غير صالحة"},
        {"zero factor", f.supplier, line({{"conversion_factor", 0.0}}), 0, "معامل وحدة الشراء غير صالح"},
        {"paid above the total", f.supplier, line({}), 10.0000001, "المبلغ المدفوع غير صالح"},
        {"negative paid", f.supplier, line({}), -1, "المبلغ المدفوع غير صالح"},
    };
    // The purchases are created without a due date or purchase id, so every case is a new
    // purchase, never an edit.
    for (const auto& c : cases) {
        try {
            f.service.createPurchase(c.supplier, c.items, c.paid, 1);
            // Reached only if the call did not throw, which counts as a failure for that case.
            ADD_FAILURE() << c.what;
        } catch (const std::exception& e) {
            // Any std::exception is accepted here, but its text must match exactly.
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
        EXPECT_EQ(contentDump(f.db()), before) << c.what;
    }
}

// Ten units are bought into their own lot, then one is sold from that lot, so the lot is no longer
// whole.
TEST(Purchases, EditAndDeleteAreRefusedOnceGoodsHaveLeft) {
    PurchaseFixture f;
    const auto id = f.service.saveProduct(Json{{"name", "صابون"}, {"sale_price", 2.0}}, 1);
    const auto r = f.buy(Json::array({Json{{"product_id", id}, {"quantity", 10.0}, {"cost_price", 1.0}}}), 0);
    const auto pid = r["id"].get<std::int64_t>();
    // One unit sold: the line's own lot is no longer whole.
    f.service.saveSale(std::nullopt, "عميل نقدي", Json::array({Json{{"product_id", id}, {"cart_quantity", 1.0}}}),
                       "نقدي", "retail", 2, 1);
    const auto before = contentDump(f.db());
    const std::string lotMessage = "لا يمكن تعديل الفاتورة لأن جزءاً من دفعة صابون تم بيعه";
    // Attempt 0 edits the purchase down to 5 units, and attempt 1 deletes it. Both must fail with
    // the same lot message naming the product, and both must leave no trace.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (attempt == 0)
                f.buy(Json::array({Json{{"product_id", id}, {"quantity", 5.0}, {"cost_price", 1.0}}}), 0, std::nullopt, pid);
            else
                f.service.deletePurchase(pid, 1);
            ADD_FAILURE();
        } catch (const InvalidStateError& e) {
            EXPECT_EQ(e.what(), lotMessage);
        }
        EXPECT_EQ(contentDump(f.db()), before);
    }

    // Lot untouched but stock lowered by hand below the line: the stock message.
    PurchaseFixture g;
    // A second, independent fixture is used so the first scenario's sale does not affect this one.
    const auto id2 = g.service.saveProduct(Json{{"name", "شامبو"}, {"sale_price", 2.0}}, 1);
    const auto r2 = g.buy(Json::array({Json{{"product_id", id2}, {"quantity", 10.0}, {"cost_price", 1.0}}}), 0);
    // Saving the product with its id sets the stock to 7 directly. The line's lot stays whole at
    // 10, but stock is now below the line's quantity, so the "sold or consumed" message is
    // expected rather than the lot message.
    g.service.saveProduct(Json{{"name", "شامبو"}, {"quantity", 7.0}}, 1, id2);
    try {
        g.service.deletePurchase(r2["id"], 1);
        ADD_FAILURE();
    } catch (const InvalidStateError& e) {
        EXPECT_STREQ(e.what(), "لا يمكن تعديل الفاتورة لأن جزءاً من شامبو تم بيعه أو استهلاكه");
    }
}

// There are 10 units in stock at cost 4. Buying 10 more at 6 averages the cost to (40 + 60) ÷ 20 =
// 5. Paying 20 of the 60 leaves 40 owing, and the due date is stored.
TEST(Purchases, EditRepostsAndDeleteUndoesButKeepsPrices) {
    PurchaseFixture f;
    const auto id = f.service.saveProduct(Json{{"name", "زيت"}, {"sale_price", 5.0}, {"cost_price", 4.0},
                                               {"quantity", 10.0}},
                                          1);
    const auto r = f.buy(Json::array({Json{{"product_id", id}, {"quantity", 10.0}, {"cost_price", 6.0},
                                           {"sale_price", 7.0}}}),
                         20, "2025-05-01");
    const auto pid = r["id"].get<std::int64_t>();
    EXPECT_DOUBLE_EQ(f.product(id)["cost_price"].toDouble(), 5);
    EXPECT_EQ(f.balance(), 40);
    EXPECT_EQ(f.db().scalar("SELECT due_date FROM purchases").toText(), "2025-05-01");

    // The original row is kept so the edit can be shown to preserve the purchase's identity and
    // creation time.
    const Row original = *f.db().queryRow("SELECT * FROM purchases");
    // Advancing the clock makes an unchanged created_at meaningful: the edit happens at a
    // different moment.
    f.clock.advance(std::chrono::minutes(1));
    // The edit posts 4 units at 6, paid in full at 24, with no due date. It reuses the id and
    // invoice number, raises the version to 2, and clears the earlier due date.
    const auto edited = f.buy(Json::array({Json{{"product_id", id}, {"quantity", 4.0}, {"cost_price", 6.0},
                                                {"sale_price", 7.0}}}),
                              24, std::nullopt, pid);
    EXPECT_EQ(edited["id"], pid);
    EXPECT_EQ(edited["invoice_no"], "1");
    const Row purchase = *f.db().queryRow("SELECT * FROM purchases");
    EXPECT_EQ(purchase["version"].toInt(), 2);
    EXPECT_EQ(purchase["sync_uuid"].toText(), original["sync_uuid"].toText());
    EXPECT_EQ(purchase["created_at"].toText(), original["created_at"].toText());
    EXPECT_TRUE(purchase["due_date"].isNull());
    EXPECT_EQ(f.product(id)["quantity"].toDouble(), 14);
    // Reversal: (20 × 5 − 10 × 6) ÷ 10 = 4; then 10 at 4 with 4 at 6.
    EXPECT_DOUBLE_EQ(f.product(id)["cost_price"].toDouble(), (10 * 4.0 + 4 * 6.0) / 14);
    // The edited line's lot replaces the old one: 10 units from before plus 4 units from the edit.
    EXPECT_EQ(f.lots(id), (std::vector<double>{10, 4}));
    // One ledger row and one purchase cash entry after the edit show that the first posting was
    // taken back, not added to.
    EXPECT_EQ(f.db().scalar("SELECT COUNT(*) FROM supplier_ledger").toInt(), 1);
    EXPECT_EQ(f.balance(), 0);
    EXPECT_EQ(f.db().scalar("SELECT COUNT(*) FROM cash_entries WHERE category = 'مشتريات'").toInt(), 1);
    EXPECT_EQ(f.audit().back()["action"].toText(), "edit_purchase");

    // Deleting reverses the remaining line. Starting from 14 units averaging 64 ÷ 14, it gives (64
    // − 4 × 6) ÷ 10 = 4, back to the original cost.
    f.service.deletePurchase(pid, 1);
    EXPECT_EQ(f.product(id)["quantity"].toDouble(), 10);
    EXPECT_DOUBLE_EQ(f.product(id)["cost_price"].toDouble(), 4);
    EXPECT_EQ(f.product(id)["sale_price"].toDouble(), 7) << "prices the purchase set stay";
    EXPECT_EQ(f.lots(id), (std::vector<double>{10}));
    EXPECT_EQ(f.db().scalar("SELECT COUNT(*) FROM purchase_items").toInt(), 0);
    EXPECT_EQ(f.db().scalar("SELECT COUNT(*) FROM supplier_ledger").toInt(), 0);
    EXPECT_EQ(f.db().scalar("SELECT COUNT(*) FROM cash_entries").toInt(), 0);
    EXPECT_EQ(f.db().scalar("SELECT COUNT(*) FROM inventory_movements WHERE reference_type = 'purchase'").toInt(), 0);
    EXPECT_EQ(f.balance(), 0);
    // The deletion event carries the action "deleted" and the invoice number at the top level of
    // the payload.
    const Json e = Json::parse(f.outbox().back()["payload_json"].text());
    EXPECT_EQ(e["action"], "deleted");
    EXPECT_EQ(e["invoice_no"], "1");
    EXPECT_EQ(f.audit().back()["action"].toText(), "delete_purchase");
}

// A return row is inserted by SQL, outside the service, just so the purchase has a return
// referencing it. Edit and delete must then both be refused. Id 42 exercises the not-found message
// for both calls.
TEST(Purchases, RefusedWhenReturnsExistOrMissing) {
    PurchaseFixture f;
    const auto r = f.buy(Json::array({Json{{"product_id", 1}, {"quantity", 1.0}, {"cost_price", 1.0}}}), 0);
    f.db().execute("INSERT INTO purchase_returns(return_no, purchase_id, supplier_id, total, created_at) "
                   "VALUES ('PR-1', ?, ?, 1, 't')",
                   {r["id"].get<std::int64_t>(), f.supplier});
    const auto before = contentDump(f.db());
    // Each entry pairs a call with the InvalidStateError message it must raise. The database is
    // checked against the snapshot after each call.
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { f.buy(Json::array({Json{{"product_id", 1}, {"quantity", 1.0}, {"cost_price", 1.0}}}), 0, std::nullopt, r["id"]); },
         "لا يمكن تعديل فاتورة شراء لها مرتجعات"},
        {[&] { f.service.deletePurchase(r["id"], 1); }, "لا يمكن حذف فاتورة شراء لها مرتجعات"},
        {[&] { f.service.deletePurchase(42, 1); }, "فاتورة الشراء غير موجودة"},
        {[&] { f.buy(Json::array({Json{{"product_id", 1}, {"quantity", 1.0}, {"cost_price", 1.0}}}), 0, std::nullopt, 42); },
         "فاتورة الشراء غير موجودة"},
    };
    for (const auto& [call, message] : cases) {
        try {
            call();
            ADD_FAILURE() << message;
        } catch (const InvalidStateError& e) {
            EXPECT_STREQ(e.what(), message);
        }
        EXPECT_EQ(contentDump(f.db()), before);
    }
}

}  // namespace
}  // namespace tavlo::test
