// Payments with allocations, manual movements, expenses, cash adjustments,
// closings and stocktakes.

#include <gtest/gtest.h>

#include "support/business_fixture.h"
#include "support/store_inspect.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

// Collects the top-level keys of a JSON value in the order the Json type iterates them, so a test
// can compare a payload's field list and field order against an expected vector.
std::vector<std::string> keysOf(const Json& j) {
    std::vector<std::string> k;
    for (const auto& [key, v] : j.items()) k.push_back(key);
    return k;
}

// Adds one customer and one supplier to the business fixture, plus readers that query balances,
// allocations and cash straight from the database, so assertions check stored state rather than
// values the service returns.
struct AccountFixture : BusinessFixture {
    std::int64_t customer = service.saveParty(Json{{"name", "سلمى"}}, "customer", 1);
    std::int64_t supplier = service.saveParty(Json{{"name", "مورد"}}, "supplier", 1);
    // Records a credit sale of one line of product 1 at the given price and returns its id; a
    // total of 100 with 40 paid leaves 60 outstanding.
    std::int64_t creditSale(double total, double paid) {
        return service
            .saveSale(customer, "سلمى", Json::array({Json{{"product_id", 1}, {"cart_quantity", 1.0}, {"price", total}}}),
                      "آجل", "retail", paid, 1)["id"]
            .get<std::int64_t>();
    }
    double customerBalance() { return db().scalar("SELECT balance FROM customers WHERE id = ?", {customer}).toDouble(); }
    double supplierBalance() { return db().scalar("SELECT balance FROM suppliers WHERE id = ?", {supplier}).toDouble(); }
    // Sums every allocation recorded against the sale; COALESCE makes a sale with no allocations
    // read 0 instead of null.
    double allocated(std::int64_t saleId) {
        return db().scalar("SELECT COALESCE(SUM(amount), 0) FROM customer_payment_allocations WHERE sale_id = ?", {saleId})
            .toDouble();
    }
    // Cash balance as the service's static helper computes it over the same database.
    double cash() { return BusinessService::cashBalance(db()); }
};

// Splits a customer payment over chosen credit sales. Each case gives the amount, the order the
// sales are listed in, and the amounts expected to land on sale A and sale B.
TEST(CustomerPayments, AllocatedInTheChosenOrder) {
    struct Case {
        const char* what;
        double amount;
        bool chooseBThenA;
        bool chooseNone;
        double toA, toB;
    };
    // A owes 60 and B owes 40. Paying 70 as B then A fills B's 40 and puts the other 30 on A.
    // Paying 70 as A then B fills A's 60 and leaves 10 for B. Paying 150 covers both (60 + 40),
    // and the other 50 goes to no sale.
    const Case cases[] = {
        {"B first, then A", 70, true, false, 30, 40},
        {"A first, then B", 70, false, false, 60, 10},
        {"no sales chosen", 70, false, true, 0, 0},
        {"more than owed: the rest is credit", 150, true, false, 60, 40},
    };
    for (const auto& c : cases) {
        // A fresh fixture for each case keeps ledger, cash and outbox rows from one case out of
        // the next case's single-row queries.
        AccountFixture f;
        const auto a = f.creditSale(100, 40);  // outstanding 60
        const auto b = f.creditSale(40, 0);    // outstanding 40
        const double before = f.customerBalance();
        const double cashBefore = f.cash();
        std::vector<std::int64_t> chosen = c.chooseNone ? std::vector<std::int64_t>{}
                                           : c.chooseBThenA ? std::vector<std::int64_t>{b, a}
                                                            : std::vector<std::int64_t>{a, b};
        f.service.customerPayment(f.customer, chosen, 4, c.amount);
        EXPECT_DOUBLE_EQ(f.allocated(a), c.toA) << c.what;
        EXPECT_DOUBLE_EQ(f.allocated(b), c.toB) << c.what;
        // The balance falls by the full amount, including any part that fits no sale, and cash
        // rises by the same amount.
        EXPECT_DOUBLE_EQ(f.customerBalance(), before - c.amount) << c.what;
        EXPECT_DOUBLE_EQ(f.cash(), cashBefore + c.amount) << c.what;
        // The ledger payment row points at no single sale (reference id 0). The chosen ids appear
        // only in the note, in the order given, and the note is null when no sales were chosen.
        const Row entry = *f.db().queryRow("SELECT * FROM customer_ledger WHERE entry_type = 'payment'");
        EXPECT_EQ(entry["reference_id"].toInt(), 0);
        EXPECT_EQ(entry["credit"].toDouble(), c.amount);
        if (c.chooseNone)
            EXPECT_TRUE(entry["note"].isNull());
        else
            EXPECT_EQ(entry["note"].toText(), "مرتبط بالفواتير: " + std::to_string(chosen[0]) + ", " + std::to_string(chosen[1]));
        // The cash row is tied to the ledger entry through the ledger's reference number.
        const Row cashRow = *f.db().queryRow("SELECT * FROM cash_entries WHERE category = 'دفعة عميل'");
        EXPECT_EQ(cashRow["description"].toText(), "دفعة من عميل");
        EXPECT_EQ(cashRow["reference"].toText(), entry["reference_no"].toText());
        // The sync payload must carry exactly these fields in this order. Sales are sent by their
        // sync UUID, first chosen first.
        const Json e = Json::parse(f.outbox().back()["payload_json"].text());
        EXPECT_EQ(keysOf(e), (std::vector<std::string>{"event_uuid", "customer_uuid", "amount", "note", "sale_uuids",
                                                       "reference", "created_at"}));
        EXPECT_EQ(e["sale_uuids"].size(), chosen.size());
        if (!chosen.empty()) {
            EXPECT_EQ(e["sale_uuids"][0], f.db().scalar("SELECT sync_uuid FROM sales WHERE id = ?", {chosen[0]}).text())
                << "sent in the order chosen, so other devices allocate alike";
        }
    }
}

// Sales that are already settled, owned by another customer or absent receive no allocation, and
// refused payments leave the database untouched.
TEST(CustomerPayments, SettledForeignAndMissingSalesGetNothing) {
    AccountFixture f;
    const auto other = f.service.saveParty(Json{{"name", "غيره"}}, "customer", 1);
    const auto own = f.creditSale(30, 0);
    const auto foreign = f.service
                             .saveSale(other, "غيره", Json::array({Json{{"product_id", 1}, {"cart_quantity", 1.0}, {"price", 50.0}}}),
                                       "آجل", "retail", 0, 1)["id"]
                             .get<std::int64_t>();
    f.service.customerPayment(f.customer, {own}, 1, 30);     // settles it fully
    // Sale own already has its full 30 allocated, foreign belongs to the other customer and id 999
    // does not exist, so none of the 20 is allocated. The balance still drops: 30 owed minus 50
    // paid leaves -20.
    f.service.customerPayment(f.customer, {own, foreign, 999}, 1, 20);
    EXPECT_DOUBLE_EQ(f.allocated(own), 30);
    EXPECT_DOUBLE_EQ(f.allocated(foreign), 0);
    EXPECT_DOUBLE_EQ(f.customerBalance(), 30 - 50);

    // Snapshot of all content, so the refused calls below can be shown to write nothing.
    const auto before = contentDump(f.db());
    // A zero amount and a negative amount are both rejected with the same invalid-input message.
    for (double bad : {0.0, -5.0}) {
        try {
            f.service.customerPayment(f.customer, {}, 1, bad);
            ADD_FAILURE();
        } catch (const InvalidInputError& e) {
            EXPECT_STREQ(e.what(), "المبلغ غير صالح");
        }
    }
    // An unknown customer is reported as an invalid state rather than invalid input, while a zero
    // supplier payment is invalid input.
    EXPECT_THROW(f.service.customerPayment(999, {}, 1, 5), InvalidStateError);
    EXPECT_THROW(f.service.supplierPayment(f.supplier, 1, 0), InvalidInputError);
    EXPECT_EQ(contentDump(f.db()), before);
}

// A supplier payment reduces what is owed on an unpaid purchase: 10 units at 10 cost 100, and
// paying 30 leaves 70.
TEST(SupplierPayments, LowerWhatTheStoreOwes) {
    AccountFixture f;
    f.service.createPurchase(f.supplier, Json::array({Json{{"product_id", 1}, {"quantity", 10.0}, {"cost_price", 10.0}}}), 0, 1);
    f.service.supplierPayment(f.supplier, 1, 30);
    EXPECT_DOUBLE_EQ(f.supplierBalance(), 70);
    // A supplier payment is a debit in the supplier ledger, with a reference number starting with
    // SP-, and it produces an outgoing cash row.
    const Row entry = *f.db().queryRow("SELECT * FROM supplier_ledger WHERE entry_type = 'payment'");
    EXPECT_EQ(entry["debit"].toDouble(), 30);
    EXPECT_EQ(entry["reference_no"].toText().rfind("SP-", 0), 0u);
    const Row cashRow = *f.db().queryRow("SELECT * FROM cash_entries WHERE category = 'دفعة مورد'");
    EXPECT_EQ(cashRow["type"].toText(), "صرف");
    EXPECT_EQ(cashRow["description"].toText(), "دفعة إلى مورد");
    EXPECT_EQ(keysOf(Json::parse(f.outbox().back()["payload_json"].text())),
              (std::vector<std::string>{"event_uuid", "supplier_uuid", "amount", "note", "reference", "created_at"}));
}

// Manual ledger movements for both party kinds. A true flag raises the balance by 50 and false
// lowers it by 50, and no case touches cash.
TEST(ManualMovements, DirectionsAndNoCash) {
    struct Case {
        bool customer, flag;
        double change;
    };
    const Case cases[] = {{true, true, 50}, {true, false, -50}, {false, true, 50}, {false, false, -50}};
    for (const auto& c : cases) {
        AccountFixture f;
        if (c.customer) {
            // Archiving first shows that an archived customer still accepts a movement.
            f.service.archiveParty(f.customer, "customer", 1);  // archived accounts still take movements
            f.service.customerManualMovement(f.customer, c.flag, "رصيد افتتاحي", 1, 50);
            EXPECT_DOUBLE_EQ(f.customerBalance(), c.change);
        } else {
            f.service.supplierManualMovement(f.supplier, c.flag, "", 1, 50);
            EXPECT_DOUBLE_EQ(f.supplierBalance(), c.change);
        }
        // Manual movements only touch the ledger; no cash entry is written.
        EXPECT_EQ(f.db().scalar("SELECT COUNT(*) FROM cash_entries").toInt(), 0);
        const Json e = Json::parse(f.outbox().back()["payload_json"].text());
        // The flag is sent as a JSON boolean, under the key debit for customers and credit for
        // suppliers, and the party UUID is the second field.
        EXPECT_EQ(e[c.customer ? "debit" : "credit"], c.flag) << "flags travel as true/false";
        EXPECT_EQ(keysOf(e)[1], c.customer ? "customer_uuid" : "supplier_uuid");
        const Row entry = *f.db().queryRow(c.customer ? "SELECT * FROM customer_ledger" : "SELECT * FROM supplier_ledger");
        EXPECT_EQ(entry["entry_type"].toText(), "manual");
        // A manual ledger row references the party itself rather than a document.
        EXPECT_EQ(entry["reference_id"].toInt(), c.customer ? f.customer : f.supplier);
    }
    // An amount of zero is refused with the manual-movement message.
    AccountFixture f;
    try {
        f.service.customerManualMovement(f.customer, true, "", 1, 0);
        ADD_FAILURE();
    } catch (const InvalidInputError& e) {
        EXPECT_STREQ(e.what(), "أدخل مبلغاً صحيحاً");
    }
}

// Closing the cashbox compares the counted amount with the expected cash and records the result
// without moving cash.
TEST(Cash, ExpectedBalanceAndClosing) {
    struct Case {
        std::optional<std::string> opening;
        double counted, expected;
    };
    // Expected cash is the opening balance plus 300 from a cash sale, minus a 50 expense and a 100
    // supplier payment. With an opening of 500 that gives 650; a missing or non-numeric opening
    // counts as 0 and gives 150.
    const Case cases[] = {{"500", 640, 650}, {"500", 0, 650}, {std::nullopt, 150, 150}, {"abc", 150, 150}};
    for (const auto& c : cases) {
        AccountFixture f;
        // The setting is cleared first, so each case controls whether an opening balance exists
        // and what text it holds.
        f.db().exec("DELETE FROM settings WHERE key = 'opening_balance'");
        if (c.opening) f.db().execute("INSERT INTO settings(key, value) VALUES ('opening_balance', ?)", {*c.opening});
        f.service.saveSale(std::nullopt, "عميل نقدي", Json::array({Json{{"product_id", 1}, {"cart_quantity", 1.0}, {"price", 300.0}}}),
                           "نقدي", "retail", 300, 1);
        f.service.addExpense("كهرباء", "2025-03-14T08:00:00.000", "فاتورة", 1, 50);
        f.service.supplierPayment(f.supplier, 1, 100);
        const Json r = f.service.closeCashbox("نهاية اليوم", 6, c.counted);
        EXPECT_DOUBLE_EQ(r["expected"].get<double>(), c.expected);
        // The difference is counted minus expected. Counting 640 against 650 gives -10, and a
        // count of 0 gives -650 and is still accepted.
        EXPECT_DOUBLE_EQ(r["difference"].get<double>(), c.counted - c.expected);
        const Row closing = *f.db().queryRow("SELECT * FROM cash_closings");
        EXPECT_EQ(closing["business_date"].toText(), "2025-03-14");
        EXPECT_EQ(closing["user_id"].toInt(), 6);
        EXPECT_DOUBLE_EQ(f.cash(), c.expected) << "a closing writes no cash entry";
        const Json e = Json::parse(f.outbox().back()["payload_json"].text());
        // The synced closing omits the user id even though the local row stores it, and the audit
        // reference uses the closing's row id.
        EXPECT_FALSE(e["closing"].contains("user_id"));
        EXPECT_EQ(f.audit().back()["reference"].toText(), "CLOSE-" + std::to_string(closing["id"].toInt()));
    }
    AccountFixture f;
    // A negative counted amount is refused, even when it is only one cent below zero.
    EXPECT_THROW(f.service.closeCashbox("", 1, -0.01), InvalidInputError);
}

// An expense owns one cash row, found by its EXP-id reference. Edits update that row in place, or
// recreate it when it is gone.
TEST(Cash, ExpensesFollowTheirCashRow) {
    AccountFixture f;
    f.service.addExpense("إيجار", "2025-03-10T09:00:00.000", "", 1, 50);
    const std::int64_t id = f.db().scalar("SELECT id FROM expenses").toInt();
    Row cashRow = *f.db().queryRow("SELECT * FROM cash_entries");
    EXPECT_EQ(cashRow["description"].toText(), "");
    EXPECT_EQ(cashRow["reference"].toText(), "EXP-" + std::to_string(id));
    // On creation the cash row takes the clock's time, not the expense's own date, and an empty
    // note gives an empty description.
    EXPECT_EQ(cashRow["created_at"].toText(), localIsoText(fixedTime()));

    // The edit changes the amount and date on the same cash row rather than adding a new one. The
    // padded category is trimmed, and the expense's sync version rises to 2.
    f.service.editExpense(" إيجار المحل ", "2025-03-11T09:00:00.000", id, "", 1, 70);
    EXPECT_EQ(f.db().scalar("SELECT COUNT(*) FROM cash_entries").toInt(), 1);
    cashRow = *f.db().queryRow("SELECT * FROM cash_entries");
    EXPECT_EQ(cashRow["amount"].toDouble(), 70);
    EXPECT_EQ(cashRow["description"].toText(), "إيجار المحل") << "an empty note shows the category";
    EXPECT_EQ(cashRow["created_at"].toText(), "2025-03-11T09:00:00.000");
    const Row expense = *f.db().queryRow("SELECT * FROM expenses");
    EXPECT_EQ(expense["category"].toText(), "إيجار المحل");
    EXPECT_EQ(expense["sync_version"].toInt(), 2);

    // With the cash row deleted, the next edit has to create a new one, and this time the note
    // keeps its surrounding spaces.
    f.db().exec("DELETE FROM cash_entries");
    f.service.editExpense("إيجار", "2025-03-12T09:00:00.000", id, " شهر آذار ", 1, 80);
    cashRow = *f.db().queryRow("SELECT * FROM cash_entries");
    EXPECT_EQ(cashRow["amount"].toDouble(), 80);
    EXPECT_EQ(cashRow["description"].toText(), " شهر آذار ") << "a recreated row keeps the note as given";

    // There are three expense events, one for the add and one for each edit; the last is an update
    // carrying the expense reference.
    const auto events = f.db().query("SELECT payload_json FROM sync_outbox WHERE entity_type = 'expense' ORDER BY id");
    ASSERT_EQ(events.size(), 3u);
    const Json e = Json::parse(events[2].at(0).text());
    EXPECT_EQ(keysOf(e), (std::vector<std::string>{"event_uuid", "aggregate_uuid", "action", "expense", "reference"}));
    EXPECT_EQ(e["action"], "updated");
    EXPECT_EQ(e["reference"], "EXP-" + std::to_string(id));

    const auto before = contentDump(f.db());
    // Each refused call is paired with its exact message: a zero amount on add, a blank category
    // or zero amount on edit, and an unknown id. None of them may change stored content.
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { f.service.addExpense("", "d", "", 1, 0); }, "المبلغ غير صالح"},
        {[&] { f.service.editExpense("  ", "d", id, "", 1, 5); }, "بيانات المصروف غير صالحة"},
        {[&] { f.service.editExpense("x", "d", id, "", 1, 0); }, "بيانات المصروف غير صالحة"},
        {[&] { f.service.editExpense("x", "d", 999, "", 1, 5); }, "المصروف غير موجود"},
    };
    for (const auto& [call, message] : cases) {
        try {
            call();
            ADD_FAILURE() << message;
        } catch (const std::exception& ex) {
            EXPECT_STREQ(ex.what(), message);
        }
        EXPECT_EQ(contentDump(f.db()), before);
    }
}

// Manual cash deposits and withdrawals. The cash row gets a trimmed description, the audit values
// keep the untrimmed text, and audit and sync carry a CASH reference keyed by the row id.
TEST(Cash, ManualDepositsAndWithdrawals) {
    AccountFixture f;
    f.service.cashAdjustment("  سحب للمصرف  ", "صرف", 3, 20);
    const Row row = *f.db().queryRow("SELECT * FROM cash_entries");
    EXPECT_EQ(row["description"].toText(), "سحب للمصرف");
    EXPECT_EQ(row["category"].toText(), "سحب يدوي");
    EXPECT_EQ(row["reference"].toText(), "CASH-1741944413589");
    const auto audit = f.audit().back();
    EXPECT_EQ(audit["action"].toText(), "cash_withdrawal");
    EXPECT_EQ(audit["reference"].toText(), "CASH-" + std::to_string(row["id"].toInt()));
    EXPECT_EQ(Json::parse(audit["new_values"].text())["description"], "  سحب للمصرف  ");
    const Json e = Json::parse(f.outbox().back()["payload_json"].text());
    EXPECT_EQ(keysOf(e), (std::vector<std::string>{"event_uuid", "type", "amount", "description", "reference", "created_at"}));
    EXPECT_EQ(e["reference"], "CASH-" + std::to_string(row["id"].toInt()));
    // A deposit of 100 after a withdrawal of 20 leaves cash at 80, and the audit action follows
    // the type.
    f.service.cashAdjustment("", "قبض", 3, 100);
    EXPECT_DOUBLE_EQ(f.cash(), 80);
    EXPECT_EQ(f.audit().back()["action"].toText(), "cash_deposit");
    // An unknown type, a zero amount and a negative amount are each refused.
    for (const auto& [type, amount] : std::vector<std::pair<std::string, double>>{{"other", 5}, {"قبض", 0}, {"صرف", -1}})
        EXPECT_THROW(f.service.cashAdjustment("", type, 1, amount), InvalidInputError);
}

// Confirming a stocktake sets each counted product's quantity and records a line and a movement
// for every count, even when nothing changes.
TEST(Stocktake, SetsStockAndRecordsEveryLine) {
    AccountFixture f;
    // A second product is created with a stock of -2, so that a count can raise a negative
    // quantity.
    f.service.saveProduct(Json{{"name", "دفتر ملاحظات"}, {"quantity", -2.0}}, 1, 2);
    const auto id = f.service.confirmStocktake(
        Json::array({Json{{"product_id", 1}, {"counted_quantity", 7.0}}, Json{{"product_id", 2}, {"counted_quantity", 0.0}},
                     Json{{"product_id", 3}, {"counted_quantity", 8.0}}}),
        5);
    const auto lines = f.db().query("SELECT * FROM stocktake_items WHERE stocktake_id = ? ORDER BY id", {id});
    ASSERT_EQ(lines.size(), 3u);
    // For each line: system quantity, counted quantity, and counted minus system. Product 1 at 20
    // counted as 7 gives -13; product 2 at -2 counted as 0 gives 2; product 3 at 8 counted as 8
    // gives 0.
    const double expected[][3] = {{20, 7, -13}, {-2, 0, 2}, {8, 8, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i]["system_quantity"].toDouble(), expected[i][0]);
        EXPECT_EQ(lines[i]["counted_quantity"].toDouble(), expected[i][1]);
        EXPECT_EQ(lines[i]["difference"].toDouble(), expected[i][2]);
    }
    EXPECT_EQ(f.product(1)["quantity"].toDouble(), 7);
    // The price lots keep their 20 units even though stock is now 7.
    EXPECT_EQ(f.lots(1), (std::vector<double>{20})) << "lots are left alone";
    const auto moves = f.db().query("SELECT * FROM inventory_movements WHERE reference_type = 'stocktake' ORDER BY id");
    ASSERT_EQ(moves.size(), 3u);
    // A loss becomes a movement out and a gain a movement in; an unchanged count still gets a row
    // with both quantities at zero.
    EXPECT_EQ(moves[0]["quantity_out"].toDouble(), 13);
    EXPECT_EQ(moves[1]["quantity_in"].toDouble(), 2);
    EXPECT_EQ(moves[2]["quantity_in"].toDouble(), 0);
    EXPECT_EQ(moves[2]["quantity_out"].toDouble(), 0);
    const Row st = *f.db().queryRow("SELECT * FROM stocktakes");
    EXPECT_EQ(st["status"].toText(), "confirmed");
    // A confirmed stocktake gets the same confirmation and creation time. It is synced as a stock
    // movement event whose items end with the product UUID.
    EXPECT_EQ(st["confirmed_at"].toText(), st["created_at"].toText());
    EXPECT_EQ(st["user_id"].toInt(), 5);
    const Json e = Json::parse(f.outbox().back()["payload_json"].text());
    EXPECT_EQ(f.outbox().back()["entity_type"].toText(), "stock_movement");
    EXPECT_EQ(e["action"], "stocktake_confirmed");
    EXPECT_EQ(keysOf(e["items"][0]).back(), "product_uuid");

    const auto before = contentDump(f.db());
    // An empty count, any negative quantity (even next to a valid line) and an unknown product are
    // each refused, with nothing written.
    const std::pair<Json, const char*> cases[] = {
        {Json::array(), "الجرد فارغ"},
        {Json::array({Json{{"product_id", 1}, {"counted_quantity", 3.0}}, Json{{"product_id", 2}, {"counted_quantity", -1.0}}}),
         "الكمية الفعلية غير صالحة"},
        {Json::array({Json{{"product_id", 999}, {"counted_quantity", 1.0}}}), "منتج الجرد غير موجود"},
    };
    for (const auto& [counts, message] : cases) {
        try {
            f.service.confirmStocktake(counts, 1);
            ADD_FAILURE() << message;
        } catch (const std::exception& ex) {
            EXPECT_STREQ(ex.what(), message);
        }
        EXPECT_EQ(contentDump(f.db()), before);
    }
}

}  // namespace
}  // namespace tavlo::test
