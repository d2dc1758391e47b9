// Sales: posting, editing and deleting, checked row by row.

#include <gtest/gtest.h>

#include "support/business_fixture.h"
#include "support/store_inspect.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

// Posts, edits and deletes sales through the service and checks every row touched: sale and item
// rows, stock, cost lots, movements, cash entries, the customer ledger and balance, payment
// allocations, outbox events and audit rows. SaleFixture relies on seed products from
// BusinessFixture (ids 1, 2 and 3, with their own prices and lots) plus one customer, and wraps
// saveSale so the payment method follows the sign of the amount paid. Refusal and failure tests
// compare a content dump before and after each call, so a refused or failing posting must leave
// the store as it was, including the reversal half of an edit. keysOf reads keys in iteration
// order to pin payload key order.
std::vector<std::string> keysOf(const Json& j) {
    std::vector<std::string> k;
    for (const auto& [key, v] : j.items()) k.push_back(key);
    return k;
}

struct SaleFixture : BusinessFixture {
    std::int64_t customer = 0;
    std::int64_t pen = 0;  // stock 40 at 1.25, cost 0.55 (a seed product)
    SaleFixture() {
        customer = service.saveParty(Json{{"name", "ريم"}}, "customer", 1);
        // pen is set to a fixed seed id and not created, so it depends on the seed data.
        pen = 2;
    }
    // Without a price the service picks the product's price for the price mode; with one, that
    // price is used for the line.
    Json line(std::int64_t productId, double qty, std::optional<double> price = std::nullopt) {
        Json l = Json{{"product_id", productId}, {"cart_quantity", qty}};
        if (price) l["price"] = *price;
        return l;
    }
    // Posts as user 9. One method string is used when paid is zero or more and another otherwise;
    // saleId turns the call into an edit of that sale.
    Json sell(Json items, double paid, std::optional<std::int64_t> customerId = std::nullopt,
              std::optional<std::string> due = std::nullopt, std::optional<std::int64_t> saleId = std::nullopt,
              const std::string& mode = "retail") {
        const std::string name = customerId ? "ريم" : "عميل نقدي";
        return service.saveSale(customerId, name, items, paid >= 0 ? "نقدي" : "آجل", mode, paid, 9, due, saleId);
    }
    Rows cash() { return db().query("SELECT * FROM cash_entries ORDER BY id"); }
    Rows ledger() { return db().query("SELECT * FROM customer_ledger ORDER BY id"); }
    double balance() { return db().scalar("SELECT balance FROM customers WHERE id = ?", {customer}).toDouble(); }
    // Writes a payment ledger entry crediting the amount, then inserts an allocation row that ties
    // that entry to the sale directly. The entry must come first because the allocation stores its
    // id.
    void allocate(std::int64_t saleId, double amount, const std::string& at) {
        const auto ledgerId =
            service.post([&](Posting& p) { return service._customerEntry(p.tx, customer, "payment", 0, "CP-1", 0, amount, at); });
        db().execute("INSERT INTO customer_payment_allocations(ledger_id, customer_id, sale_id, amount, created_at) "
                     "VALUES (?, ?, ?, ?, ?)",
                     {ledgerId, customer, saleId, amount, at});
    }
    // Allocation amounts for the sale in insertion order.
    std::vector<double> allocations(std::int64_t saleId) {
        std::vector<double> out;
        for (const auto& r : db().query("SELECT amount FROM customer_payment_allocations WHERE sale_id = ? ORDER BY id",
                                        {saleId}))
            out.push_back(r.at(0).toDouble());
        return out;
    }
};

TEST(Sales, WalkInSaleWithChangeGiven) {
    SaleFixture f;
    // Paid 50 against a total of 33.
    const Json r = f.sell(Json::array({f.line(1, 2), f.line(3, 2)}), 50);  // 2 × 4.5 + 2 × 12 = 33
    // Stored and returned paid is capped at the total, 33; the change is not recorded. compactJson
    // pins both values and key order.
    EXPECT_EQ(compactJson(r), R"({"id":1,"invoice_no":"1","total":33.0,"paid":33.0,"balance":0.0,"quantity":4.0})");
    const Row sale = *f.db().queryRow("SELECT * FROM sales WHERE id = 1");
    const std::string now = localIsoText(fixedTime());
    EXPECT_EQ(sale["paid"].toDouble(), 33);
    EXPECT_TRUE(sale["customer_id"].isNull());
    EXPECT_EQ(sale["customer_name"].toText(), "عميل نقدي");
    EXPECT_TRUE(sale["due_date"].isNull());
    // Line costs are 2.2 and 7 per unit.
    EXPECT_EQ(sale["cost_total"].toDouble(), 2 * 2.2 + 2 * 7);
    EXPECT_EQ(sale["version"].toInt(), 1);
    EXPECT_EQ(sale["status"].toText(), "completed");
    EXPECT_EQ(sale["sync_version"].toInt(), 1);
    EXPECT_EQ(sale["sync_state"].toText(), "pending");
    EXPECT_EQ(sale["created_at"].toText(), now);

    const auto cash = f.cash();
    ASSERT_EQ(cash.size(), 1u);
    EXPECT_EQ(cash[0]["type"].toText(), "قبض");
    EXPECT_EQ(cash[0]["category"].toText(), "مبيعات");
    EXPECT_EQ(cash[0]["amount"].toDouble(), 33);
    EXPECT_EQ(cash[0]["description"].toText(), "فاتورة بيع 1");
    EXPECT_EQ(cash[0]["reference"].toText(), "1");
    EXPECT_EQ(cash[0]["created_at"].toText(), now);
    // The cash row's sync_state is local, while the sale and its items are pending.
    EXPECT_EQ(cash[0]["sync_state"].toText(), "local");
    // A walk-in sale writes no customer ledger row.
    EXPECT_TRUE(f.ledger().empty());

    // Stock, lots (seed lots 20 and 8), movements.
    EXPECT_EQ(f.product(1)["quantity"].toDouble(), 18);
    // 20 − 2 = 18, and product 3's seed lot goes 8 − 2 = 6.
    EXPECT_EQ(f.lots(1), (std::vector<double>{18}));
    EXPECT_EQ(f.lots(3), (std::vector<double>{6}));
    const auto m = f.movements(1);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]["movement_type"].toText(), "sale");
    EXPECT_EQ(m[0]["reference_no"].toText(), "1");
    EXPECT_EQ(m[0]["quantity_out"].toDouble(), 2);
    EXPECT_EQ(m[0]["balance_after"].toDouble(), 18);
    EXPECT_EQ(m[0]["unit_cost"].toDouble(), 2.2);
    // User 9 comes from the fixture's sell.
    EXPECT_EQ(m[0]["user_id"].toInt(), 9);
    EXPECT_EQ(m[0]["created_at"].toText(), now);

    const auto items = f.db().query("SELECT * FROM sale_items ORDER BY id");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["product_name"].toText(), "دفتر ملاحظات");
    EXPECT_EQ(items[0]["price"].toDouble(), 4.5);
    EXPECT_EQ(items[0]["total"].toDouble(), 9);
    EXPECT_EQ(items[0]["cost_price"].toDouble(), 2.2);
    EXPECT_EQ(items[0]["sync_state"].toText(), "pending");
    // Each line gets its own sync uuid.
    EXPECT_NE(items[0]["sync_uuid"].toText(), items[1]["sync_uuid"].toText());

    const auto audit = f.audit().back();
    EXPECT_EQ(audit["action"].toText(), "create_sale");
    EXPECT_EQ(audit["reference"].toText(), "1");
    EXPECT_TRUE(audit["old_values"].isNull());
    const Json nv = Json::parse(audit["new_values"].text());
    EXPECT_EQ(keysOf(nv), (std::vector<std::string>{"sale", "items"}));
    EXPECT_EQ(nv["items"][0]["cart_quantity"], 2.0) << "the input lines themselves";
    EXPECT_EQ(audit["created_at"].toText(), now);
}

TEST(Sales, EventPayloadKeysAndOrder) {
    SaleFixture f;
    // A credit sale of one unit of product 1 (4.5) for the customer, paid 0.
    f.sell(Json::array({f.line(1, 1)}), 0, f.customer);
    const auto op = f.outbox().back();
    EXPECT_EQ(op["entity_type"].toText(), "sale");
    EXPECT_EQ(op["operation_type"].toText(), "event");
    // base_version is 0 for a newly created sale.
    EXPECT_EQ(op["base_version"].toInt(), 0);
    const Json e = Json::parse(op["payload_json"].text());
    // The event uuid doubles as the outbox row's entity uuid.
    EXPECT_EQ(e["event_uuid"], op["entity_uuid"].text());
    EXPECT_EQ(keysOf(e), (std::vector<std::string>{"event_uuid", "aggregate_uuid", "action", "customer_uuid", "invoice",
                                                   "items"}));
    EXPECT_EQ(e["action"], "created");
    EXPECT_EQ(e["customer_uuid"], f.db().scalar("SELECT sync_uuid FROM customers").text());
    EXPECT_EQ(e["aggregate_uuid"], f.db().scalar("SELECT sync_uuid FROM sales").text());
    EXPECT_EQ(keysOf(e["invoice"]),
              (std::vector<std::string>{"invoice_no", "customer_name", "total", "paid", "payment_method", "created_at",
                                        "status", "price_mode", "cost_total", "notes", "updated_at", "version",
                                        "due_date", "sync_uuid", "sync_version", "origin_device_uuid", "deleted_at"}));
    EXPECT_EQ(keysOf(e["items"][0]),
              (std::vector<std::string>{"product_name", "quantity", "price", "total", "cost_price", "conversion_factor",
                                        "base_quantity", "sync_uuid", "sync_version", "origin_device_uuid",
                                        "deleted_at", "product_uuid"}));
    EXPECT_EQ(e["items"][0]["product_uuid"], f.product(1)["sync_uuid"].text());
    // The raw payload must carry total and paid next to each other in that order, with paid
    // written as 0.0.
    EXPECT_NE(op["payload_json"].text().find(R"("total":4.5,"paid":0.0)"), std::string::npos);
}

TEST(Sales, CreditSalesNeedACustomerAndChargeTheAccount) {
    struct Case {
        const char* what;
        double paid;
        std::optional<std::string> due;
        const char* storedDue;
        double balance;
        std::size_t cashRows;
    };
    // Each case sells 4 × 25 = 100 to the customer. The due date is kept only while something is
    // owed, and a payment short by 0.0000005 counts as paid (no due date kept), yet the balance
    // still holds that remainder.
    const Case cases[] = {
        {"part paid with a due date", 40, "2025-04-01", "2025-04-01", 60, 1},
        {"fully paid: no due date", 100, "2025-04-01", nullptr, 0, 1},
        {"unpaid", 0, std::nullopt, nullptr, 100, 0},
        {"paid within the tolerance counts as paid", 99.9999995, "2025-04-01", nullptr, 0.0000005, 1},
    };
    for (const auto& c : cases) {
        SaleFixture f;
        const auto r = f.sell(Json::array({f.line(1, 4, 25)}), c.paid, f.customer, c.due);
        const Row sale = *f.db().queryRow("SELECT * FROM sales");
        if (c.storedDue)
            EXPECT_EQ(sale["due_date"].toText(), c.storedDue) << c.what;
        else
            EXPECT_TRUE(sale["due_date"].isNull()) << c.what;
        const auto ledger = f.ledger();
        ASSERT_EQ(ledger.size(), 1u) << c.what;
        EXPECT_EQ(ledger[0]["entry_type"].toText(), "sale");
        EXPECT_EQ(ledger[0]["reference_type"].toText(), "sale");
        EXPECT_EQ(ledger[0]["reference_id"].toInt(), r["id"].get<std::int64_t>());
        EXPECT_EQ(ledger[0]["reference_no"].toText(), "1");
        // The ledger debits the full total and credits what was paid, so balance_after = 100 −
        // paid.
        EXPECT_EQ(ledger[0]["debit"].toDouble(), 100);
        EXPECT_EQ(ledger[0]["credit"].toDouble(), c.paid);
        EXPECT_NEAR(ledger[0]["balance_after"].toDouble(), c.balance, 1e-9) << c.what;
        EXPECT_NEAR(f.balance(), c.balance, 1e-9) << c.what;
        // A cash row is written only when something is paid.
        EXPECT_EQ(f.cash().size(), c.cashRows) << c.what;
    }
    // A walk-in sale paying 20 of 30 must be refused, and nothing may be written.
    SaleFixture f;
    const auto before = contentDump(f.db());
    try {
        f.sell(Json::array({f.line(1, 4, 7.5)}), 20);
        ADD_FAILURE();
    } catch (const InvalidStateError& e) {
        EXPECT_STREQ(e.what(), "يجب اختيار عميل عند البيع الآجل أو الدفع الجزئي");
    }
    EXPECT_EQ(contentDump(f.db()), before);
}

TEST(Sales, UnitsPricesAndNegativeStock) {
    SaleFixture f;
    // Sold in boxes of 12, with opening stock 30 and cost 0.5 per base unit.
    Json v = Json{{"name", "علبة دبابيس"}, {"sale_price", 8.0}, {"wholesale_price", 0.0}, {"cost_price", 0.5},
                  {"quantity", 30.0}, {"sale_factor", 12.0}};
    const auto id = f.service.saveProduct(v, 1);
    // 2 boxes of 12: base 24, cost 12; wholesale mode falls back to the sale price at wholesale 0.
    const auto r = f.sell(Json::array({Json{{"id", id}, {"quantity", 2.0}}}), 16, std::nullopt, std::nullopt,
                          std::nullopt, "wholesale");
    EXPECT_EQ(r["total"], 16.0);
    const Row sale = *f.db().queryRow("SELECT * FROM sales WHERE id = ?", {r["id"].get<std::int64_t>()});
    EXPECT_EQ(sale["cost_total"].toDouble(), 12);
    EXPECT_EQ(sale["price_mode"].toText(), "wholesale");
    const Row item = *f.db().queryRow("SELECT * FROM sale_items WHERE sale_id = ?", {r["id"].get<std::int64_t>()});
    EXPECT_EQ(item["base_quantity"].toDouble(), 24);
    EXPECT_EQ(item["conversion_factor"].toDouble(), 12);
    // 30 − 24 = 6.
    EXPECT_EQ(f.product(id)["quantity"].toDouble(), 6);
    // The opening stock had no lot: the sale covered it first, then consumed 24.
    EXPECT_EQ(f.lots(id), (std::vector<double>{6}));

    // Wholesale price used when above 0.
    f.service.saveProduct(Json{{"name", "علبة دبابيس"}, {"wholesale_price", 7.0}}, 1, id);
    // One box in wholesale mode is priced at the wholesale 7.
    const auto w = f.sell(Json::array({f.line(id, 1)}), 7, std::nullopt, std::nullopt, std::nullopt, "wholesale");
    EXPECT_EQ(w["total"], 7.0);
    // Selling beyond the stock: stock and balance_after go negative, lots stop at 0.
    const auto n = f.sell(Json::array({f.line(id, 1, 8)}), 8);
    (void)n;
    // The wholesale box takes it to −6, and the next box to −18.
    EXPECT_EQ(f.product(id)["quantity"].toDouble(), 6 - 12 - 12);
    EXPECT_EQ(f.movements(id).back()["balance_after"].toDouble(), -18);
    // The lot stops at 0 while stock goes below it.
    EXPECT_EQ(f.lots(id), (std::vector<double>{0}));
}

TEST(Sales, LineRefusalsWriteNothing) {
    SaleFixture f;
    // Product 3 is archived before the snapshot, so the archive is part of the baseline.
    f.service.archiveProduct(3, 1);
    const auto before = contentDump(f.db());
    struct Case {
        const char* what;
        Json items;
        double paid;
        const char* message;
    };
    // The last case shows a valid first line writes nothing when a later line is refused.
    const Case cases[] = {
        {"no lines", Json::array(), 0, "لا يمكن حفظ فاتورة فارغة"},
        {"negative paid", Json::array({Json{{"product_id", 1}, {"cart_quantity", 1.0}}}), -1, "المبلغ المدفوع غير صالح"},
        {"archived product", Json::array({Json{{"product_id", 3}, {"cart_quantity", 1.0}}}), 0,
         "أحد المنتجات غير موجود أو غير فعال"},
        {"unknown product", Json::array({Json{{"product_id", 99}, {"cart_quantity", 1.0}}}), 0,
         "أحد المنتجات غير موجود أو غير فعال"},
        {"quantity not a number", Json::array({Json{{"product_id", 1}, {"cart_quantity", "2"}}}), 0,
         "كمية البيع غير صالحة"},
        {"zero quantity", Json::array({Json{{"product_id", 1}, {"cart_quantity", 0.0}}}), 0,
         "الكمية يجب أن تكون أكبر من صفر"},
        {"zero factor", Json::array({Json{{"product_id", 1}, {"cart_quantity", 1.0}, {"conversion_factor", 0.0}}}), 0,
         "معامل وحدة البيع غير صالح"},
        {"a bad line after a good one",
         Json::array({Json{{"product_id", 1}, {"cart_quantity", 1.0}}, Json{{"product_id", 2}, {"cart_quantity", -1.0}}}),
         0, "الكمية يجب أن تكون أكبر من صفر"},
    };
    for (const auto& c : cases) {
        try {
            // Posted on credit with the customer set, so the customer check never masks the line
            // error under test.
            f.service.saveSale(f.customer, "ريم", c.items, "آجل", "retail", c.paid, 1);
            ADD_FAILURE() << c.what;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message) << c.what;
        }
        EXPECT_EQ(contentDump(f.db()), before) << c.what;
    }
}

TEST(Sales, FailureInTheMiddleOfAPostingLeavesTheFileAsItWas) {
    SaleFixture f;
    // A first sale, paid in full, gives the later edit and delete something to work on.
    f.sell(Json::array({f.line(1, 1)}), 4.5);
    // The outbox refuses the event: everything before it in the posting must go.
    f.db().exec("CREATE TRIGGER refuse BEFORE INSERT ON sync_outbox BEGIN SELECT RAISE(ABORT, 'full'); END");
    const auto before = contentDump(f.db());
    // The two-line credit sale reaches the outbox insert, which the trigger aborts with a
    // DatabaseError.
    EXPECT_THROW(f.sell(Json::array({f.line(1, 2), f.line(2, 3)}), 0, f.customer), DatabaseError);
    EXPECT_EQ(contentDump(f.db()), before);
    // An edit fails after its reversal ran: the reversal is undone too.
    EXPECT_THROW(f.sell(Json::array({f.line(1, 5)}), 22.5, std::nullopt, std::nullopt, 1), DatabaseError);
    EXPECT_EQ(contentDump(f.db()), before);
    // Deleting also writes an outbox event, so it fails too and must leave the sale in place.
    EXPECT_THROW(f.service.deleteSale(1, 1), DatabaseError);
    EXPECT_EQ(contentDump(f.db()), before);
}

TEST(Sales, EditReversesAndRepostsUnderTheSameIdentity) {
    SaleFixture f;
    // 5 × 4.5 = 22.5 on credit.
    const auto first = f.sell(Json::array({f.line(1, 5)}), 0, f.customer);
    const Row original = *f.db().queryRow("SELECT * FROM sales");
    f.service.saveProduct(Json{{"name", "دفتر ملاحظات"}, {"sale_price", 5.0}}, 1, 1);  // current price now 5
    // Advancing the clock makes updated_at differ from created_at.
    f.clock.advance(std::chrono::minutes(5));
    // No line price is given, so the repost uses the current price: 3 × 5 = 15.
    const auto edited = f.sell(Json::array({f.line(1, 3)}), 0, f.customer, std::nullopt, first["id"]);
    EXPECT_EQ(edited["id"], first["id"]);
    EXPECT_EQ(edited["invoice_no"], "1");
    EXPECT_EQ(edited["total"], 15.0);
    const Row sale = *f.db().queryRow("SELECT * FROM sales");
    EXPECT_EQ(sale["created_at"].toText(), original["created_at"].toText());
    EXPECT_EQ(sale["sync_uuid"].toText(), original["sync_uuid"].toText());
    // version and sync_version both rise to 2.
    EXPECT_EQ(sale["version"].toInt(), 2);
    EXPECT_EQ(sale["sync_version"].toInt(), 2);
    EXPECT_EQ(sale["updated_at"].toText(), localIsoText(fixedTime() + std::chrono::minutes(5)));
    // The old item row is replaced, not kept next to the new one.
    EXPECT_EQ(f.db().scalar("SELECT COUNT(*) FROM sale_items").toInt(), 1);

    // 20 − 3 = 17.
    EXPECT_EQ(f.product(1)["quantity"].toDouble(), 17);
    // Only one sale movement remains, and it is for the new quantity of 3.
    const auto moves = f.db().query("SELECT * FROM inventory_movements WHERE reference_type = 'sale'");
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0]["quantity_out"].toDouble(), 3);
    // Lots: seed lot 20 → 15 by the first posting; the 5 came back as a new lot at
    // the current price 5; then 3 were taken from the oldest lot.
    EXPECT_EQ(f.lots(1), (std::vector<double>{12, 5}));
    // The newest lot carries the current retail price 5.
    EXPECT_EQ(f.db().scalar("SELECT retail_price FROM product_price_lots WHERE product_id = 1 ORDER BY id DESC").toDouble(), 5);

    const auto ledger = f.ledger();
    ASSERT_EQ(ledger.size(), 1u);
    // A single ledger row, rewritten to debit 15, with the balance following.
    EXPECT_EQ(ledger[0]["debit"].toDouble(), 15);
    EXPECT_EQ(f.balance(), 15);

    const auto audit = f.audit().back();
    EXPECT_EQ(audit["action"].toText(), "edit_sale");
    // old_values hold the sale as it was before the edit.
    const Json old = Json::parse(audit["old_values"].text());
    EXPECT_EQ(old["sale"]["total"], 22.5);
    EXPECT_EQ(old["items"][0]["quantity"], 5.0);
    const auto events = f.db().query("SELECT payload_json FROM sync_outbox WHERE entity_type = 'sale' ORDER BY id");
    ASSERT_EQ(events.size(), 2u);
    const Json e1 = Json::parse(events[0].at(0).text()), e2 = Json::parse(events[1].at(0).text());
    EXPECT_EQ(e2["action"], "updated");
    // Both events share the sale's aggregate uuid; each has its own event uuid.
    EXPECT_EQ(e1["aggregate_uuid"], e2["aggregate_uuid"]);
    EXPECT_NE(e1["event_uuid"], e2["event_uuid"]);
}

TEST(Sales, EditTrimsAllocationsNewestFirst) {
    struct Case {
        double newTotal;
        std::vector<double> expected;
    };
    // The allocations are 20 (newer) and 40 (older). Cuts come from the newest first: total 50
    // trims the 20 to 10; total 30 drops the 20 and trims the 40 to 30; totals 60 and 100 cut
    // nothing; a total near zero removes both.
    const Case cases[] = {{50, {40, 10}}, {30, {30}}, {60, {40, 20}}, {100, {40, 20}}, {0.0000005, {}}};
    for (const auto& c : cases) {
        SaleFixture f;
        // One unit at 60, unpaid, so 60 can be allocated against it.
        const auto r = f.sell(Json::array({f.line(1, 1, 60)}), 0, f.customer);
        const auto id = r["id"].get<std::int64_t>();
        f.allocate(id, 20, "2025-03-14T10:00:00.000");  // newer, written first
        f.allocate(id, 40, "2025-03-14T09:00:00.000");  // older
        f.sell(Json::array({f.line(1, 1, c.newTotal)}), 0, f.customer, std::nullopt, id);
        // In id order: the 20 (newer) then the 40 (older).
        std::vector<double> byAge;
        const auto rows = f.db().query(
            "SELECT amount FROM customer_payment_allocations WHERE sale_id = ? ORDER BY created_at, id", {id});
        for (const auto& row : rows) byAge.push_back(row.at(0).toDouble());
        EXPECT_EQ(byAge, c.expected) << c.newTotal;
        // Payment credits stay as they were.
        EXPECT_EQ(f.db().scalar("SELECT SUM(credit) FROM customer_ledger WHERE entry_type = 'payment'").toDouble(), 60);
    }
}

TEST(Sales, RefusedWhenReturnsExistOrMissing) {
    SaleFixture f;
    const auto r = f.sell(Json::array({f.line(1, 2)}), 9);
    // A return row is inserted directly before the snapshot, so every call below faces a sale that
    // has returns.
    f.db().execute("INSERT INTO sale_returns(return_no, sale_id, total, created_at) VALUES ('R-1', ?, 4.5, 't')",
                   {r["id"].get<std::int64_t>()});
    const auto before = contentDump(f.db());
    struct Case {
        std::function<void()> call;
        const char* message;
    };
    // Editing and deleting an unknown sale are refused with different messages, and every case
    // expects InvalidStateError.
    const Case cases[] = {
        {[&] { f.sell(Json::array({f.line(1, 1)}), 4.5, std::nullopt, std::nullopt, r["id"]); },
         "لا يمكن تعديل فاتورة بيع لها مرتجعات"},
        {[&] { f.service.deleteSale(r["id"], 1); }, "لا يمكن حذف فاتورة بيع لها مرتجعات"},
        {[&] { f.sell(Json::array({f.line(1, 1)}), 4.5, std::nullopt, std::nullopt, 99); }, "الفاتورة غير موجودة"},
        {[&] { f.service.deleteSale(99, 1); }, "فاتورة البيع غير موجودة"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.message;
        } catch (const InvalidStateError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(contentDump(f.db()), before);
    }
}

TEST(Sales, DeleteUndoesEverything) {
    SaleFixture f;
    // One unit of product 2 on credit leaves 1.25 owed.
    const auto keep = f.sell(Json::array({f.line(2, 1)}), 0, f.customer);
    // 4 × 10 = 40, paid 15, adds 25 to the balance before a payment of 5 is allocated to it.
    const auto r = f.sell(Json::array({f.line(1, 4, 10)}), 15, f.customer);
    f.allocate(r["id"], 5, "2025-03-14T11:00:00.000");
    f.clock.advance(std::chrono::hours(1));
    f.service.deleteSale(r["id"], 4);

    EXPECT_FALSE(f.db().queryRow("SELECT 1 FROM sales WHERE id = ?", {r["id"].get<std::int64_t>()}));
    EXPECT_EQ(f.db().scalar("SELECT COUNT(*) FROM sale_items WHERE sale_id = ?", {r["id"].get<std::int64_t>()}).toInt(), 0);
    // The sale's allocations are deleted, while the payment ledger entry stays.
    EXPECT_EQ(f.allocations(r["id"]).size(), 0u);
    // 20 − 4 is put back, returning stock to 20.
    EXPECT_EQ(f.product(1)["quantity"].toDouble(), 20);
    EXPECT_EQ(f.db().scalar("SELECT COUNT(*) FROM inventory_movements WHERE reference_id = ? AND reference_type = 'sale'",
                            {r["id"].get<std::int64_t>()}).toInt(), 0);
    EXPECT_EQ(f.db().scalar("SELECT COUNT(*) FROM cash_entries WHERE reference = ?", {r["invoice_no"].get<std::string>()}).toInt(), 0);
    // Balance: 1.25 (kept sale) + 25 (deleted, unpaid part) − 5 (payment) → 1.25 − 5.
    EXPECT_DOUBLE_EQ(f.balance(), 1.25 - 5);
    // The kept sale still holds id 1.
    EXPECT_EQ(keep["id"], 1);

    const auto op = f.outbox().back();
    const Json e = Json::parse(op["payload_json"].text());
    EXPECT_EQ(keysOf(e), (std::vector<std::string>{"event_uuid", "aggregate_uuid", "action", "invoice_no", "deleted_at"}));
    EXPECT_EQ(e["action"], "deleted");
    EXPECT_EQ(e["invoice_no"], "2");
    EXPECT_EQ(e["deleted_at"], localIsoText(fixedTime() + std::chrono::hours(1)));
    const auto audit = f.audit().back();
    EXPECT_EQ(audit["action"].toText(), "delete_sale");
    EXPECT_EQ(audit["reference"].toText(), "2");
    EXPECT_TRUE(audit["new_values"].isNull());
    EXPECT_EQ(Json::parse(audit["old_values"].text())["sale"]["total"], 40.0);

    // The deleted sale's number is free again for the next sale.
    EXPECT_EQ(f.sell(Json::array({f.line(2, 1)}), 1.25)["invoice_no"], "2");
}

TEST(Sales, DuplicateLinesOfOneProductCountTwice) {
    SaleFixture f;
    // 2 + 3 units at 4.5 give 22.5; each line moves stock on its own, 20 → 18 → 15.
    f.sell(Json::array({f.line(1, 2), f.line(1, 3)}), 22.5);
    EXPECT_EQ(f.product(1)["quantity"].toDouble(), 15);
    EXPECT_EQ(f.lots(1), (std::vector<double>{15}));
    const auto m = f.movements(1);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1]["balance_after"].toDouble(), 15);
}

}  // namespace
}  // namespace tavlo::test
