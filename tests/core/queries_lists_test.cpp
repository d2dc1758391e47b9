// Parties, purchases, returnable quantities, ledgers, the stock journal,
// expenses, the cash box and the audit trail.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/queries_test_rows.h"
#include "store/queries.h"

namespace tavlo::test {
namespace {

// Adds a Queries object over the fixture's store, so the rows the fixture helpers write can be
// read back through the queries under test.
struct Lists : QueryFixture {
    Queries queries{store};
};

// Keeps the ids in row order, so each comparison checks ordering as well as membership.
std::vector<std::int64_t> ids(const Rows& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r["id"].toInt());
    return out;
}

// Fixed-width timestamps in March 2025 at 10:mm, for example at(3, 5) gives
// "2025-03-03T10:05:00.000". Comparing the strings therefore orders them by time.
std::string at(int day, int minute = 0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "2025-03-%02dT10:%02d:00.000", day, minute);
    return buf;
}

// The customer made with the extra 0, 0 arguments is absent from every result. The others come
// back sorted by name, not by id. A search matches part of the phone ("0123") or part of the name.
TEST(PartiesQuery, ActiveOnlySearchedByNameOrPhoneOrderedByNameAndPaged) {
    Lists f;
    const auto b = f.customer("بلال");
    const auto a = f.customer("أمين");
    const auto gone = f.customer("أحمد", 0, 0);
    const auto c = f.customer("جود");
    f.db().execute("UPDATE customers SET phone = '70123456' WHERE id = ?", {c});
    (void)gone;
    EXPECT_EQ(ids(f.queries.customers()), (std::vector<std::int64_t>{a, b, c}));
    EXPECT_EQ(ids(f.queries.customers("0123")), (std::vector<std::int64_t>{c}));
    EXPECT_EQ(ids(f.queries.customers("بلا")), (std::vector<std::int64_t>{b}));
    // A limit of 2 at offset 1 skips the first name and returns the next two. With no limit,
    // offset 2 returns the rest.
    EXPECT_EQ(ids(f.queries.customers("", 2, 1)), (std::vector<std::int64_t>{b, c}));
    EXPECT_EQ(ids(f.queries.customers("", std::nullopt, 2)), (std::vector<std::int64_t>{c}));

    const auto s1 = f.supplier("مورد ب");
    const auto s2 = f.supplier("مورد أ");
    f.supplier("مورد قديم", 0, 0);
    EXPECT_EQ(ids(f.queries.suppliers()), (std::vector<std::int64_t>{s2, s1}));
    EXPECT_EQ(ids(f.queries.suppliers("ب")), (std::vector<std::int64_t>{s1}));
    // A search holding a percent sign and a quote matches no supplier, rather than acting as a
    // wildcard that returns all of them.
    EXPECT_TRUE(f.queries.suppliers("%' --").empty());
}

TEST(PurchasesQuery, PagesOfSixtyNewestFirstAndOnePurchaseWithItsLines) {
    Lists f;
    const auto pen = f.product("قلم");
    inTransaction(f.db(), [&](Transaction&) {
        // Times increase with i, for example i = 65 gives day 7, minute 5, so id 65 is the newest.
        // Pages hold 60, leaving 5 rows for offset 60.
        for (int i = 1; i <= 65; ++i) f.purchase(std::to_string(i), std::nullopt, i, at(1 + i / 10, i % 10));
    });
    const Rows first = f.queries.purchases(0);
    ASSERT_EQ(first.size(), 60u);
    EXPECT_EQ(first[0]["id"].toInt(), 65);
    EXPECT_EQ(ids(f.queries.purchases(60)), (std::vector<std::int64_t>{5, 4, 3, 2, 1}));

    const auto p = f.purchase("P-1", std::nullopt, 30, at(20));
    const auto l1 = f.purchaseItem(p, pen, 10, 2);
    const auto l2 = f.purchaseItem(p, pen, 5, 2);
    EXPECT_EQ((*f.queries.purchaseById(p))["invoice_no"].text(), "P-1");
    // A missing purchase gives an empty result for the row and an empty list for its lines.
    EXPECT_FALSE(f.queries.purchaseById(p + 100));
    EXPECT_EQ(ids(f.queries.purchaseItems(p)), (std::vector<std::int64_t>{l1, l2}));
    EXPECT_TRUE(f.queries.purchaseItems(p + 100).empty());
}

// Three lines of 10, 5 and 3 units. Every return of a line is summed, so the returnable quantity
// is the bought quantity minus all of it.
TEST(PurchasesQuery, ReturnableQuantitiesSubtractEveryReturnOfTheLine) {
    Lists f;
    const auto pen = f.product("قلم");
    const auto sup = f.supplier("مورد");
    const auto p = f.purchase("1", sup, 40, at(1));
    const auto l1 = f.purchaseItem(p, pen, 10, 2);
    const auto l2 = f.purchaseItem(p, pen, 5, 4);
    const auto l3 = f.purchaseItem(p, pen, 3, 1);

    Rows rows = f.queries.purchaseReturnableItems(p);
    ASSERT_EQ(ids(rows), (std::vector<std::int64_t>{l1, l2, l3}));
    for (const auto& r : rows) {
        EXPECT_EQ(r["returned_quantity"].toDouble(), 0);
        EXPECT_TRUE(r["returned_quantity"].isDouble());
        EXPECT_EQ(r["returnable_quantity"].toDouble(), r["quantity"].toDouble());
    }

    // Line l1 is returned twice (2 + 3), leaving 5 returnable. Line l2 has 1.5 returned, leaving
    // 3.5. Line l3 is untouched, so all 3 stay returnable.
    f.purchaseReturn(p, sup, "PR-1", at(2), {{l1, 2}, {l2, 1.5}});
    f.purchaseReturn(p, sup, "PR-2", at(3), {{l1, 3}});
    rows = f.queries.purchaseReturnableItems(p);
    EXPECT_EQ(rows[0]["returned_quantity"].toDouble(), 5);
    EXPECT_EQ(rows[0]["returnable_quantity"].toDouble(), 5);
    EXPECT_EQ(rows[1]["returned_quantity"].toDouble(), 1.5);
    EXPECT_EQ(rows[1]["returnable_quantity"].toDouble(), 3.5);
    EXPECT_EQ(rows[2]["returnable_quantity"].toDouble(), 3);
    EXPECT_EQ(rows[0]["cost_price"].toDouble(), 2);  // every line column is kept
    EXPECT_TRUE(f.queries.purchaseReturnableItems(p + 1).empty());
}

// Only this customer's entries come back, newest first. The other customer's sale on day 3 is left
// out.
TEST(LedgersQuery, OneAccountNewestFirst) {
    Lists f;
    const auto c = f.customer("سعيد");
    const auto other = f.customer("آخر");
    const auto pen = f.product("قلم");
    const auto s1 = f.sale("1", at(1), {{pen, "قلم", 1, 10, 5}}, 0, c);
    f.sale("2", at(3), {{pen, "قلم", 1, 20, 5}}, 0, other);
    f.payment(c, at(2), {{s1, 4}});
    // This sale has the same timestamp as the payment but a higher id, and it comes first. Ties in
    // time are therefore broken by the newest id.
    f.sale("3", at(2), {{pen, "قلم", 1, 30, 5}}, 0, c);  // same time as the payment, written later
    std::vector<std::string> types;
    for (const auto& r : f.queries.customerLedger(c)) types.push_back(r["entry_type"].text() + " " + r["reference_no"].text());
    EXPECT_EQ(types, (std::vector<std::string>{"sale 3", "payment CP-1", "sale 1"}));

    const auto s = f.supplier("مورد");
    // Ledger rows are inserted on days 2, 5 and 1 but come back as 5, 2, 1, so time decides the
    // order, not insertion.
    for (int day : {2, 5, 1})
        insertRow(f.db(), "supplier_ledger",
                  {{"supplier_id", s}, {"entry_type", "purchase"}, {"reference_type", "purchase"},
                   {"reference_no", std::to_string(day)}, {"credit", 1.0}, {"balance_after", 1.0}, {"created_at", at(day)}});
    std::vector<std::string> refs;
    for (const auto& r : f.queries.supplierLedger(s)) refs.push_back(r["reference_no"].text());
    EXPECT_EQ(refs, (std::vector<std::string>{"5", "2", "1"}));
    EXPECT_TRUE(f.queries.supplierLedger(s + 1).empty());
}

// Pages hold 100 movements, 80 cash entries and 80 expenses. With 105 movements and 85 cash
// entries, the second page holds the last 5 of each.
TEST(JournalQueries, MovementsCashAndExpensesPageNewestFirst) {
    Lists f;
    const auto pen = f.product("قلم");
    inTransaction(f.db(), [&](Transaction&) {
        for (int i = 1; i <= 105; ++i)
            insertRow(f.db(), "inventory_movements",
                      {{"product_id", pen}, {"movement_type", "sale"}, {"reference_type", "sale"},
                       {"quantity_out", 1.0}, {"balance_after", 0.0}, {"created_at", at(1 + i / 10, i % 10)}});
        // Cash entries alternate between the two types, and both types are listed together.
        for (int i = 1; i <= 85; ++i) f.cash(i % 2 ? "قبض" : "صرف", i, at(1 + i / 10, i % 10));
        // Only expense 85 gets 0 as its last argument, which leaves 84 listable expenses: 80 on
        // the first page and 4 on the second.
        for (int i = 1; i <= 85; ++i) f.expense(i, at(1 + i / 10, i % 10), i == 85 ? 0 : 1);
    });
    const Rows movements = f.queries.inventoryMovements(0);
    ASSERT_EQ(movements.size(), 100u);
    EXPECT_EQ(movements[0]["id"].toInt(), 105);
    EXPECT_EQ(ids(f.queries.inventoryMovements(100)), (std::vector<std::int64_t>{5, 4, 3, 2, 1}));

    const Rows cash = f.queries.cashEntries(0);
    ASSERT_EQ(cash.size(), 80u);
    EXPECT_EQ(cash[0]["id"].toInt(), 85);
    EXPECT_EQ(f.queries.cashEntries(80).size(), 5u);

    // The cancelled expense (85) is left out; expense_date orders.
    const Rows expenses = f.queries.expenses(0);
    ASSERT_EQ(expenses.size(), 80u);
    EXPECT_EQ(expenses[0]["id"].toInt(), 84);
    EXPECT_EQ(ids(f.queries.expenses(80)), (std::vector<std::int64_t>{4, 3, 2, 1}));
}

// Rows written out of time order (received late from another device) and
// rows of the same moment: every page follows the time, then the id, newest
// first, and the pages together hold each row once.
TEST(JournalQueries, PagesFollowTheTimeNotTheOrderOfWriting) {
    Lists f;
    const auto pen = f.product("قلم");
    std::vector<std::pair<std::string, std::int64_t>> movements, cash, purchases;
    inTransaction(f.db(), [&](Transaction&) {
        // There are 130 movements, 90 cash entries and 70 purchases, which exceeds one page of
        // each (100, 80 and 60 in the earlier tests).
        for (int i = 0; i < 130; ++i) {
            // Times jump around: 37 is prime to 130, so each (day, minute) slot is taken by
            // several rows in a scrambled order of ids.
            const std::string when = at(1 + (i * 37) % 13, (i * 37) % 7);
            movements.emplace_back(when, insertRow(f.db(), "inventory_movements",
                                                   {{"product_id", pen}, {"movement_type", "sale"},
                                                    {"reference_type", "sale"}, {"quantity_out", 1.0},
                                                    {"balance_after", 0.0}, {"created_at", when}}));
            if (i < 90) cash.emplace_back(when, f.cash("قبض", 1, when));
            if (i < 70) purchases.emplace_back(when, f.purchase("P" + std::to_string(i), std::nullopt, 1, when));
        }
    });
    // Sorts the expected pairs descending on (time text, id). This gives time newest first, then
    // the higher id first among rows of the same moment.
    auto newestFirst = [](std::vector<std::pair<std::string, std::int64_t>> rows) {
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a > b; });
        std::vector<std::int64_t> out;
        for (const auto& r : rows) out.push_back(r.second);
        return out;
    };
    // Fetches pages until one comes back shorter than the page size. Comparing the concatenation
    // with the full expected list shows that no row is repeated or skipped between pages.
    auto pages = [](auto page, std::int64_t size) {
        std::vector<std::int64_t> all;
        for (std::int64_t offset = 0;; offset += size) {
            const auto got = ids(page(offset));
            all.insert(all.end(), got.begin(), got.end());
            if (static_cast<std::int64_t>(got.size()) < size) return all;
        }
    };
    EXPECT_EQ(pages([&](std::int64_t o) { return f.queries.inventoryMovements(o); }, Queries::kMovementsPage),
              newestFirst(movements));
    EXPECT_EQ(pages([&](std::int64_t o) { return f.queries.cashEntries(o); }, Queries::kCashEntriesPage),
              newestFirst(cash));
    EXPECT_EQ(pages([&](std::int64_t o) { return f.queries.purchases(o); }, Queries::kPurchasesPage),
              newestFirst(purchases));
}

// Ordering is by expense_date, newest first. The two expenses dated the same day come back with
// the later-written one first.
TEST(JournalQueries, ExpensesOrderByTheirDateThenTheNewestRow) {
    Lists f;
    const auto late = f.expense(5, "2025-03-09T08:00:00.000");
    const auto early = f.expense(5, "2025-03-01T08:00:00.000");
    const auto sameDayFirst = f.expense(5, "2025-03-05T08:00:00.000");
    const auto sameDaySecond = f.expense(5, "2025-03-05T08:00:00.000");
    EXPECT_EQ(ids(f.queries.expenses(0)), (std::vector<std::int64_t>{late, sameDaySecond, sameDayFirst, early}));
}

// Closings made for days 3, 1 and 2 are all returned, newest first, so insertion order 0, 2, 1
// maps to days 3, 2, 1.
TEST(JournalQueries, CashClosingsAllNewestFirst) {
    Lists f;
    std::vector<std::int64_t> made;
    for (int day : {3, 1, 2})
        made.push_back(insertRow(f.db(), "cash_closings",
                                 {{"business_date", at(day).substr(0, 10)}, {"expected_amount", 10.0},
                                  {"counted_amount", 10.0}, {"difference", 0.0}, {"created_at", at(day)}}));
    EXPECT_EQ(ids(f.queries.cashClosings()), (std::vector<std::int64_t>{made[0], made[2], made[1]}));
}

TEST(AuditQuery, UserNamesAndTheSystemForMissingUsersNewestThousandOnly) {
    Lists f;
    const auto user = insertRow(f.db(), "users",
                                {{"username", "sara"}, {"display_name", "سارة"}, {"pin_hash", "x"}, {"role", "cashier"},
                                 {"created_at", at(1)}});
    const auto gone = insertRow(f.db(), "users",
                                {{"username", "old"}, {"display_name", "قديم"}, {"pin_hash", "x"}, {"role", "cashier"},
                                 {"created_at", at(1)}});
    // Writes an audit row for a given user id at a given time. nullptr gives a row with no user.
    auto audit = [&](Value userId, const std::string& when) {
        return insertRow(f.db(), "audit_log",
                         {{"user_id", userId}, {"action", "login"}, {"entity_type", "user"}, {"created_at", when}});
    };
    const auto bySara = audit(user, at(3));
    const auto byGone = audit(gone, at(2));
    const auto bySystem = audit(nullptr, at(1));
    // Deleting the user leaves its audit row pointing at no user. It is then labelled the same way
    // as the row with no user at all.
    f.db().execute("DELETE FROM users WHERE id = ?", {gone});

    Rows rows = f.queries.auditLogs();
    ASSERT_EQ(ids(rows), (std::vector<std::int64_t>{bySara, byGone, bySystem}));
    EXPECT_EQ(rows[0]["user_name"].text(), "سارة");
    EXPECT_EQ(rows[1]["user_name"].text(), "النظام");
    EXPECT_EQ(rows[2]["user_name"].text(), "النظام");
    // user_name is added after the audit_log columns, as the last column.
    EXPECT_EQ(rows[0].columns().back(), "user_name");

    inTransaction(f.db(), [&](Transaction&) {
        // Writes 1005 rows on 1 April with milliseconds 100 to 999, all later than the three March
        // rows. Only the newest 1000 are returned, so the March rows are the ones cut.
        for (int i = 0; i < 1005; ++i) audit(user, "2025-04-01T10:00:00." + std::to_string(100 + i % 900));
    });
    rows = f.queries.auditLogs();
    EXPECT_EQ(rows.size(), 1000u);
    for (const auto& r : rows) EXPECT_GE(r["created_at"].text(), "2025-04-01");  // the three old rows fell off
}

}  // namespace
}  // namespace tavlo::test
