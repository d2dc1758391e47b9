// Sale and purchase returns: quantities, stock, lots, cost, refunds, ledgers.

#include <gtest/gtest.h>

#include "support/business_fixture.h"
#include "support/store_inspect.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

// Exercises sale and purchase returns through the fixture service and checks each row a return
// writes: stock, cost lots, inventory movements, cash entries, party ledgers and balances, outbox
// events and audit rows. ReturnFixture creates a customer, a supplier and a product sold in packs
// of 12, and its helpers sell that product, find the sale's line and return against it.
// PurchaseReturnFixture swaps in a product whose cost is averaged over an opening stock and one
// unpaid purchase. Refusal tests compare a full content dump before and after each failed call, so
// a refused return must leave the store unchanged. keysOf collects keys in iteration order so that
// payload key order can be compared exactly.
std::vector<std::string> keysOf(const Json& j) {
    std::vector<std::string> k;
    for (const auto& [key, v] : j.items()) k.push_back(key);
    return k;
}

// Members initialise in declaration order, so the customer and supplier exist before the product;
// each is created through the service as user 1.
struct ReturnFixture : BusinessFixture {
    std::int64_t customer = service.saveParty(Json{{"name", "هادي"}}, "customer", 1);
    std::int64_t supplier = service.saveParty(Json{{"name", "مورد"}}, "supplier", 1);
    // sale_factor 12 makes each cart unit 12 base units, priced 40 per cart unit at cost 2 per
    // base unit: selling 3 removes 36 of the 100 in stock.
    std::int64_t boxes = service.saveProduct(Json{{"name", "علب"}, {"sale_price", 40.0}, {"cost_price", 2.0},
                                                   {"quantity", 100.0}, {"sale_factor", 12.0}},
                                              1);
    // Sells qty cart units of boxes in a single line; without a customer id the walk-in name is
    // passed instead. Only the new sale id is kept from the result.
    std::int64_t sell(std::optional<std::int64_t> customerId, double qty, double paid) {
        return service
            .saveSale(customerId, customerId ? "هادي" : "عميل نقدي",
                      Json::array({Json{{"product_id", boxes}, {"cart_quantity", qty}}}), "نقدي", "retail", paid, 1)["id"]
            .get<std::int64_t>();
    }
    // Each fixture sale has exactly one line, so the first sale_items id for the sale is that
    // line.
    std::int64_t itemOf(std::int64_t saleId) {
        return db().scalar("SELECT id FROM sale_items WHERE sale_id = ?", {saleId}).toInt();
    }
    // Returns qty cart units of the sale's only line as user 2 with the given cash refund, and
    // hands back the service's result unchanged.
    Json back(std::int64_t saleId, double qty, double refund) {
        return service.returnSale(Json::array({Json{{"sale_item_id", itemOf(saleId)}, {"quantity", qty}}}), saleId, 2,
                                  refund);
    }
};

// Returnable quantity is what was sold on the line minus what earlier returns already took back.
TEST(SaleReturns, BoxesComeBackInBaseUnitsUpToTheReturnableQuantity) {
    ReturnFixture f;
    const auto sale = f.sell(std::nullopt, 3, 120);  // 36 units left the stock
    // 100 − 3 × 12 = 64.
    EXPECT_EQ(f.product(f.boxes)["quantity"].toDouble(), 64);
    const auto lotsBefore = f.lots(f.boxes);
    // Returning one box: total is 1 × the line price 40, and no cash goes back.
    const Json r = f.back(sale, 1, 0);
    EXPECT_EQ(r["total"], 40.0);
    EXPECT_EQ(r["refund"], 0.0);
    EXPECT_EQ(r["return_no"], "R-1741944413589");
    // 64 + 12 = 76: the returned box comes back as 12 base units.
    EXPECT_EQ(f.product(f.boxes)["quantity"].toDouble(), 76);
    EXPECT_EQ(f.lots(f.boxes), lotsBefore) << "returned units get no lot";
    const auto m = f.movements(f.boxes).back();
    EXPECT_EQ(m["movement_type"].toText(), "sale_return");
    // quantity_in is in base units (1 × 12), and unit_cost is the sale line's cost of 2 per base
    // unit.
    EXPECT_EQ(m["quantity_in"].toDouble(), 12);
    EXPECT_EQ(m["balance_after"].toDouble(), 76);
    EXPECT_EQ(m["unit_cost"].toDouble(), 2);
    // The movement carries the same return number as the result.
    EXPECT_EQ(m["reference_no"].toText(), "R-1741944413589");

    // 3 boxes were sold and 1 returned, so asking for 3 more exceeds the 2 left and must throw
    // InvalidInputError.
    try {
        f.back(sale, 3, 0);
        ADD_FAILURE();
    } catch (const InvalidInputError& e) {
        EXPECT_STREQ(e.what(), "كمية المرتجع أكبر من الكمية المتاحة");
    }
    // Exactly the remaining 2 is accepted, leaving nothing returnable.
    EXPECT_NO_THROW(f.back(sale, 2, 0));
    EXPECT_THROW(f.back(sale, 0.001, 0), InvalidInputError) << "nothing left to return";

    // Only the two accepted returns wrote rows, and each return got its own number.
    const auto returns = f.db().query("SELECT * FROM sale_returns ORDER BY id");
    ASSERT_EQ(returns.size(), 2u);
    EXPECT_NE(returns[0]["return_no"].toText(), returns[1]["return_no"].toText());
    // The first return line copies price and cost from the sale line; total is 1 × 40.
    const Row item = *f.db().queryRow("SELECT * FROM sale_return_items ORDER BY id");
    EXPECT_EQ(item["price"].toDouble(), 40);
    EXPECT_EQ(item["cost_price"].toDouble(), 2);
    EXPECT_EQ(item["total"].toDouble(), 40);
    EXPECT_EQ(item["product_name"].toText(), "علب");
    // The invoice is now closed to edits and deletion.
    EXPECT_THROW(f.service.deleteSale(sale, 1), InvalidStateError);
}

// With a customer, the part of the return total not paid back in cash comes off the balance: for
// example, total 40 and refund 15 give 15 − 40 = −25.
TEST(SaleReturns, RefundsAndAccounts) {
    struct Case {
        const char* what;
        bool withCustomer;
        double refund;
        double balanceChange;
        std::size_t refundCashRows;
        std::size_t ledgerRows;  // sale_return rows
    };
    // In the walk-in case the balance query still reads the fixture customer, who is untouched, so
    // the change is 0 and no ledger row appears.
    const Case cases[] = {
        {"walk-in with cash back", false, 40, 0, 1, 0},
        {"customer, no cash back", true, 0, -40, 0, 1},
        {"customer, full cash back", true, 40, 0, 1, 1},
        {"customer, part cash back", true, 15, -25, 1, 1},
    };
    for (const auto& c : cases) {
        ReturnFixture f;
        // 2 boxes at 40 are paid in full with 80, so the sale leaves no debt before one box (40)
        // is returned.
        const auto sale = f.sell(c.withCustomer ? std::optional<std::int64_t>(f.customer) : std::nullopt, 2, 80);
        const double before = f.db().scalar("SELECT balance FROM customers WHERE id = ?", {f.customer}).toDouble();
        f.back(sale, 1, c.refund);
        const double after = f.db().scalar("SELECT balance FROM customers WHERE id = ?", {f.customer}).toDouble();
        EXPECT_DOUBLE_EQ(after - before, c.balanceChange) << c.what;
        // A cash payout row appears only when the refund is above zero.
        const auto cash = f.db().query("SELECT * FROM cash_entries WHERE category = 'مرتجع مبيعات'");
        ASSERT_EQ(cash.size(), c.refundCashRows) << c.what;
        if (!cash.empty()) {
            EXPECT_EQ(cash[0]["type"].toText(), "صرف");
            EXPECT_EQ(cash[0]["amount"].toDouble(), c.refund);
            EXPECT_EQ(cash[0]["description"].toText(), "مرتجع R-1741944413589");
        }
        const auto ledger = f.db().query("SELECT * FROM customer_ledger WHERE entry_type = 'sale_return'");
        ASSERT_EQ(ledger.size(), c.ledgerRows) << c.what;
        if (!ledger.empty()) {
            // The ledger row credits the full return total and debits the cash paid back, so
            // credit − debit is the balance drop.
            EXPECT_EQ(ledger[0]["debit"].toDouble(), c.refund);
            EXPECT_EQ(ledger[0]["credit"].toDouble(), 40);
        }
    }
}

TEST(SaleReturns, EventAuditAndRefusals) {
    ReturnFixture f;
    // A credit sale of 2 boxes for the customer; other is a separate walk-in sale whose line
    // serves as a foreign line below.
    const auto sale = f.sell(f.customer, 2, 0);
    const auto other = f.sell(std::nullopt, 1, 40);
    // One box back with 10 in cash, as user 2.
    f.back(sale, 1, 10);
    // The newest outbox row is the return event; keysOf checks the exact key order.
    const Json e = Json::parse(f.outbox().back()["payload_json"].text());
    EXPECT_EQ(keysOf(e), (std::vector<std::string>{"event_uuid", "aggregate_uuid", "sale_uuid", "return", "items"}));
    EXPECT_EQ(e["sale_uuid"], f.db().scalar("SELECT sync_uuid FROM sales WHERE id = ?", {sale}).text());
    EXPECT_EQ(keysOf(e["return"]), (std::vector<std::string>{"return_no", "total", "refund_amount", "note",
                                                             "created_at", "sync_uuid", "sync_version",
                                                             "origin_device_uuid", "deleted_at"}));
    EXPECT_EQ(keysOf(e["items"][0]),
              (std::vector<std::string>{"product_name", "quantity", "price", "cost_price", "total", "sync_uuid",
                                        "sync_version", "origin_device_uuid", "deleted_at", "sale_item_uuid",
                                        "product_uuid"}));
    // Return items point at the sale line by its sync uuid, not by its row id.
    EXPECT_EQ(e["items"][0]["sale_item_uuid"],
              f.db().scalar("SELECT sync_uuid FROM sale_items WHERE id = ?", {f.itemOf(sale)}).text());
    const auto audit = f.audit().back();
    EXPECT_EQ(audit["action"].toText(), "return_sale");
    EXPECT_EQ(keysOf(Json::parse(audit["new_values"].text())),
              (std::vector<std::string>{"sale_id", "total", "refund", "cost", "items"}));
    // cost = 1 box × 12 base units × cost 2 = 24.
    EXPECT_EQ(Json::parse(audit["new_values"].text())["cost"], 24.0);

    // The snapshot is taken after the accepted return, and every refused case below must leave the
    // dump equal to it.
    const auto before = contentDump(f.db());
    const auto item = f.itemOf(sale);
    struct Case {
        const char* what;
        Json items;
        std::int64_t saleId;
        double refund;
        const char* message;
    };
    // The duplicate-line case shows lines for one sale line are summed: 2 sold and 1 returned
    // leaves 1, and 1 + 1 exceeds it. A zero quantity gets the same message as an over-large one,
    // and a refund of 40.01 exceeds the return total of 40.
    const Case cases[] = {
        {"no lines", Json::array(), sale, 0, "حدد أصناف المرتجع"},
        {"unknown sale", Json::array({Json{{"sale_item_id", item}, {"quantity", 1.0}}}), 999, 0,
         "فاتورة البيع غير موجودة"},
        {"line of another sale", Json::array({Json{{"sale_item_id", f.itemOf(other)}, {"quantity", 1.0}}}), sale, 0,
         "صنف المرتجع غير موجود في الفاتورة"},
        {"zero quantity", Json::array({Json{{"sale_item_id", item}, {"quantity", 0.0}}}), sale, 0,
         "كمية المرتجع أكبر من الكمية المتاحة"},
        {"the same line twice beyond what is left",
         Json::array({Json{{"sale_item_id", item}, {"quantity", 1.0}}, Json{{"sale_item_id", item}, {"quantity", 1.0}}}),
         sale, 0, "كمية المرتجع أكبر من الكمية المتاحة"},
        {"refund above the total", Json::array({Json{{"sale_item_id", item}, {"quantity", 1.0}}}), sale, 40.01,
         "قيمة الرد النقدي غير صالحة"},
        {"negative refund", Json::array({Json{{"sale_item_id", item}, {"quantity", 1.0}}}), sale, -1,
         "قيمة الرد النقدي غير صالحة"},
    };
    // Any exception type is accepted; only its message and the unchanged store are checked.
    for (const auto& c : cases) {
        try {
            f.service.returnSale(c.items, c.saleId, 1, c.refund);
            ADD_FAILURE() << c.what;
        } catch (const std::exception& ex) {
            EXPECT_STREQ(ex.what(), c.message) << c.what;
        }
        EXPECT_EQ(contentDump(f.db()), before) << c.what;
    }
}

// purchase and line are filled in the constructor body, after the base fixture members have been
// created.
struct PurchaseReturnFixture : ReturnFixture {
    std::int64_t purchase = 0, line = 0;
    PurchaseReturnFixture() {
        // Stock 10 at cost 4 (opening), then 10 bought at 6: cost 5.
        boxes = service.saveProduct(Json{{"name", "زيت"}, {"sale_price", 9.0}, {"cost_price", 4.0}, {"quantity", 10.0}}, 1);
        // Paid 0, so the supplier is owed the full 10 × 6 = 60.
        purchase = service.createPurchase(supplier, Json::array({Json{{"product_id", boxes}, {"quantity", 10.0},
                                                                      {"cost_price", 6.0}}}),
                                          0, 1)["id"]
                       .get<std::int64_t>();
        // The purchase has one line, so its first item id is that line.
        line = db().scalar("SELECT id FROM purchase_items WHERE purchase_id = ?", {purchase}).toInt();
    }
    // The default note has spaces around it, so the test can check that the stored note is
    // trimmed.
    Json sendBack(double qty, double refund, const std::string& note = " تالف ") {
        return service.returnPurchase(Json::array({Json{{"purchase_item_id", line}, {"quantity", qty}}}), note, purchase,
                                      2, refund);
    }
};

TEST(PurchaseReturns, CostStockLotsAndAccounts) {
    PurchaseReturnFixture f;
    // (10 × 4 + 10 × 6) ÷ 20 = 5.
    EXPECT_DOUBLE_EQ(f.product(f.boxes)["cost_price"].toDouble(), 5);
    // All 10 bought units go back at the line's cost 6, total 60, with 20 received from the
    // supplier.
    const Json r = f.sendBack(10, 20);
    EXPECT_EQ(r["total"], 60.0);
    const Row p = f.product(f.boxes);
    EXPECT_EQ(p["quantity"].toDouble(), 10);
    EXPECT_DOUBLE_EQ(p["cost_price"].toDouble(), 4) << "(20 × 5 − 10 × 6) ÷ 10";
    // Lots in id order: the opening lot keeps its 10 and the purchase lot empties.
    EXPECT_EQ(f.lots(f.boxes), (std::vector<double>{10, 0}));
    const Row ret = *f.db().queryRow("SELECT * FROM purchase_returns");
    EXPECT_EQ(ret["note"].toText(), "تالف");
    EXPECT_EQ(ret["supplier_id"].toInt(), f.supplier);
    const auto cash = f.db().query("SELECT * FROM cash_entries WHERE category = 'مرتجع مشتريات'");
    ASSERT_EQ(cash.size(), 1u);
    // Money comes in from the supplier, so the cash row is a receipt, referenced by the return
    // number.
    EXPECT_EQ(cash[0]["type"].toText(), "قبض");
    EXPECT_EQ(cash[0]["description"].toText(), "مرتجع فاتورة 1");
    EXPECT_EQ(cash[0]["reference"].toText(), r["return_no"].get<std::string>());
    const auto ledger = f.db().query("SELECT * FROM supplier_ledger WHERE entry_type = 'purchase_return'");
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0]["debit"].toDouble(), 60);
    EXPECT_EQ(ledger[0]["credit"].toDouble(), 20);
    // The supplier balance drops by the part not refunded: 60 owed − (60 − 20) = 20.
    EXPECT_DOUBLE_EQ(f.db().scalar("SELECT balance FROM suppliers").toDouble(), 60 - 40);
    const auto m = f.movements(f.boxes).back();
    EXPECT_EQ(m["movement_type"].toText(), "purchase_return");
    EXPECT_EQ(m["quantity_out"].toDouble(), 10);
    // The movement uses the purchase line's cost 6, not the average 5.
    EXPECT_EQ(m["unit_cost"].toDouble(), 6);
    const Json e = Json::parse(f.outbox().back()["payload_json"].text());
    EXPECT_EQ(keysOf(e), (std::vector<std::string>{"event_uuid", "aggregate_uuid", "purchase_uuid", "return", "items"}));
    // The last two item keys are the purchase line's uuid and then the product's uuid.
    EXPECT_EQ(keysOf(e["items"][0]).back(), "product_uuid");
    EXPECT_EQ(keysOf(e["items"][0])[keysOf(e["items"][0]).size() - 2], "purchase_item_uuid");
    // A purchase that has a return cannot be deleted.
    EXPECT_THROW(f.service.deletePurchase(f.purchase, 1), InvalidStateError);
}

TEST(PurchaseReturns, LotOfTheLineFirstThenOldest) {
    PurchaseReturnFixture f;
    // Sell 18: the opening lot (10) empties, then 8 of the purchase lot; 2 left there.
    f.service.saveSale(std::nullopt, "عميل نقدي", Json::array({Json{{"product_id", f.boxes}, {"cart_quantity", 18.0}}}),
                       "نقدي", "retail", 162, 1);
    // Lots in id order: the opening lot, then the purchase lot.
    EXPECT_EQ(f.lots(f.boxes), (std::vector<double>{0, 2}));
    // Stock back up to 10 by a count, which adds no lot; then a cover lot comes with the next sale.
    f.service.confirmStocktake(Json::array({Json{{"product_id", f.boxes}, {"counted_quantity", 10.0}}}), 1);
    f.service.saveSale(std::nullopt, "عميل نقدي", Json::array({Json{{"product_id", f.boxes}, {"cart_quantity", 1.0}}}),
                       "نقدي", "retail", 9, 1);
    // The count left 8 units without a lot; the next sale created a lot for them and took its 1
    // unit from the purchase lot (2 → 1).
    EXPECT_EQ(f.lots(f.boxes), (std::vector<double>{0, 1, 8}));
    // Returning 5 takes the line's own lot first (1 → 0), then the remaining 4 from the oldest lot
    // that is not empty, the cover lot (8 → 4).
    f.sendBack(5, 0);
    EXPECT_EQ(f.lots(f.boxes), (std::vector<double>{0, 0, 4}));
}

TEST(PurchaseReturns, Refusals) {
    PurchaseReturnFixture f;
    // 20 − 16 leaves 4 in stock.
    f.service.saveSale(std::nullopt, "عميل نقدي", Json::array({Json{{"product_id", f.boxes}, {"cart_quantity", 16.0}}}),
                       "نقدي", "retail", 144, 1);  // stock 4
    // A purchase row with no supplier_id, inserted before the snapshot so that it is part of the
    // baseline.
    const auto noSupplier = [&] {
        f.db().exec("INSERT INTO purchases(id, invoice_no, supplier_name, total, created_at) VALUES (50, 'X', 'x', 0, 't')");
        return std::int64_t{50};
    }();
    const auto before = contentDump(f.db());
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    // 11 exceeds the 10 bought; 5 is within what was bought but above the 4 in stock; a refund of
    // 6.5 exceeds 1 unit × 6.
    const Case cases[] = {
        {"no lines", [&] { f.service.returnPurchase(Json::array(), "", f.purchase, 1, 0); }, "حدد أصناف مرتجع المشتريات"},
        {"unknown purchase", [&] { f.service.returnPurchase(Json::array({Json{{"purchase_item_id", f.line}, {"quantity", 1.0}}}), "", 999, 1, 0); },
         "فاتورة الشراء غير موجودة"},
        {"purchase without supplier",
         [&] { f.service.returnPurchase(Json::array({Json{{"purchase_item_id", f.line}, {"quantity", 1.0}}}), "", noSupplier, 1, 0); },
         "الفاتورة غير مرتبطة بمورد"},
        {"line not in the purchase",
         [&] { f.service.returnPurchase(Json::array({Json{{"purchase_item_id", 999}, {"quantity", 1.0}}}), "", f.purchase, 1, 0); },
         "صنف الشراء غير موجود"},
        {"more than bought", [&] { f.sendBack(11, 0); }, "كمية المرتجع تتجاوز الكمية المتاحة"},
        {"more than in stock", [&] { f.sendBack(5, 0); }, "المخزون الحالي لا يكفي لإرجاع زيت"},
        {"refund above the total", [&] { f.sendBack(1, 6.5); }, "المبلغ المسترد من المورد غير صالح"},
    };
    // Each case must throw with its message and leave the content dump unchanged.
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what;
        } catch (const std::exception& ex) {
            EXPECT_STREQ(ex.what(), c.message) << c.what;
        }
        EXPECT_EQ(contentDump(f.db()), before) << c.what;
    }
}

}  // namespace
}  // namespace tavlo::test
