// Sales lists, outstanding amounts and a customer's invoices.

#include <gtest/gtest.h>

#include <set>

#include "core/queries_test_rows.h"
#include "store/queries.h"

namespace tavlo::test {
namespace {

// Creates one product at construction, so every sale made through simpleSale has a line for it.
struct Sales : QueryFixture {
    Queries queries{store};
    std::int64_t pen = product("قلم");

    std::int64_t simpleSale(const std::string& no, const std::string& at, double total, double paid,
                            std::optional<std::int64_t> customer = std::nullopt) {
        // Quantity 1 makes the line total equal the sale total; the unit cost is half of it.
        return sale(no, at, {{pen, "قلم", 1, total, total / 2}}, paid, customer);
    }
};

// Ids in the order the rows came back.
std::vector<std::int64_t> ids(const Rows& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r["id"].toInt());
    return out;
}

TEST(SalesQuery, PagesOfSixtyNewestFirstWithoutRepeatsAmongEqualTimes) {
    Sales f;
    // Sales 1..130; each pair of consecutive sales shares one timestamp.
    inTransaction(f.db(), [&](Transaction&) {
        for (int i = 1; i <= 130; ++i) {
            char at[32];
            // Sales i and i + 1 for odd i share a minute: (i - 1) / 2 runs 0..59 for i up to 120,
            // so the modulo never wraps here.
            std::snprintf(at, sizeof at, "2025-01-01T10:%02d:00.000", (i - 1) / 2 % 60);
            // The last ten sales all share one later time.
            const std::string t = i > 120 ? "2025-01-02T09:00:00.000" : at;
            f.simpleSale(std::to_string(i), t, 10, 10);
        }
    });
    const Rows first = f.queries.sales(0, "");
    const Rows second = f.queries.sales(60, "");
    const Rows third = f.queries.sales(120, "");
    ASSERT_EQ(first.size(), 60u);
    ASSERT_EQ(second.size(), 60u);
    ASSERT_EQ(third.size(), 10u);
    // Newest first: the ten sales of 2 January, then the rest; within one
    // time, the later row first.
    EXPECT_EQ(first[0]["id"].toInt(), 130);
    EXPECT_EQ(first[10]["id"].toInt(), 120);
    // Sales 120 and 119 share minute 59; the higher id comes first.
    EXPECT_EQ(first[11]["id"].toInt(), 119);
    // sales(60, "") is rows 61 to 120 of that list.
    EXPECT_EQ(second.front()["id"].toInt(), 70);
    // Position k of 10 or more holds id 130 − k, so positions 60 and 119 hold 70 and 11.
    EXPECT_EQ(second.back()["id"].toInt(), 11);
    std::set<std::int64_t> all;
    // Each id across the three pages must be new, which catches overlaps between pages.
    for (const auto* page : {&first, &second, &third})
        for (auto id : ids(*page)) EXPECT_TRUE(all.insert(id).second) << "repeated " << id;
    EXPECT_EQ(all.size(), 130u);
    for (std::size_t i = 1; i < first.size(); ++i) EXPECT_GE(first[i - 1]["created_at"].text(), first[i]["created_at"].text());
}

TEST(SalesQuery, SearchMatchesInvoiceCustomerOrDateText) {
    Sales f;
    const auto c = f.customer("محمود");
    f.simpleSale("1001", "2025-02-27T10:00:00.000", 10, 10);
    f.simpleSale("1002", "2025-03-01T10:00:00.000", 10, 0, c);
    f.simpleSale("2001", "2025-03-15T10:00:00.000", 10, 10);
    // The helper writes a fixed customer_name, so this puts the searched name on the sale row
    // itself.
    f.db().exec("UPDATE sales SET customer_name = 'محمود علي' WHERE invoice_no = '1002'");
    struct Case {
        std::string search;
        std::vector<std::string> invoices;  // newest first
    };
    // Traced: 2025-03 hits the dates of 2001 and 1002; 100 hits invoice numbers 1001 and 1002 but
    // nothing in 2001 or any date; blank text adds no filter; the quoted text matches nothing.
    const Case cases[] = {
        {"2025-03", {"2001", "1002"}},
        {"100", {"1002", "1001"}},
        {"محمود", {"1002"}},
        {"   ", {"2001", "1002", "1001"}},
        {"' OR '1'='1", {}},
    };
    for (const auto& c2 : cases) {
        std::vector<std::string> got;
        for (const auto& r : f.queries.sales(0, c2.search)) got.push_back(r["invoice_no"].text());
        EXPECT_EQ(got, c2.invoices) << c2.search;
    }
}

TEST(SalesQuery, OutstandingIsTotalLessPaidLessAllocations) {
    Sales f;
    const auto c = f.customer("سامر");
    const auto open = f.simpleSale("1", "2025-03-01T10:00:00.000", 100, 30, c);
    const auto paidOff = f.simpleSale("2", "2025-03-02T10:00:00.000", 50, 50);
    f.payment(c, "2025-03-05T10:00:00.000", {{open, 20}});
    f.payment(c, "2025-03-06T10:00:00.000", {{open, 10}});
    // Sale 1 owes 100 − 30 paid − (20 + 10) allocated = 40; sale 2 is newer so it comes first,
    // with 50 − 50 = 0.
    const Rows rows = f.queries.sales(0, "");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"].toInt(), paidOff);
    // Zero outstanding is still a real value, not an integer.
    EXPECT_TRUE(rows[0]["outstanding"].isDouble());
    EXPECT_EQ(rows[0]["outstanding"].toDouble(), 0);
    EXPECT_EQ(rows[1]["outstanding"].toDouble(), 40);
    EXPECT_EQ(rows[1].columns().back(), "outstanding");
    EXPECT_EQ(rows[1]["invoice_no"].text(), "1");
}

TEST(SalesQuery, OneSaleAndItsLinesInStorageOrder) {
    Sales f;
    const auto book = f.product("دفتر");
    // Total 2 × 3 + 1 × 5 = 11, all of it paid.
    const auto id = f.sale("7", "2025-03-01T10:00:00.000", {{book, "دفتر", 2, 3, 1}, {f.pen, "قلم", 1, 5, 2}}, 11);
    const auto sale = f.queries.saleById(id);
    ASSERT_TRUE(sale);
    EXPECT_EQ((*sale)["invoice_no"].text(), "7");
    EXPECT_EQ((*sale)["total"].toDouble(), 11);
    // A single sale carries no outstanding column, unlike the list.
    EXPECT_FALSE(sale->has("outstanding"));
    EXPECT_FALSE(f.queries.saleById(id + 1));

    const Rows items = f.queries.saleItems(id);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["product_name"].text(), "دفتر");
    EXPECT_EQ(items[1]["product_name"].text(), "قلم");
    EXPECT_TRUE(f.queries.saleItems(id + 1).empty());
}

TEST(CustomerSalesQuery, NewestFirstWithoutCancelledAndUnpaidOnlyLeavesOutSettledInvoices) {
    Sales f;
    const auto c = f.customer("هادي");
    const auto other = f.customer("غيره");
    const auto settled = f.simpleSale("1", "2025-03-01T10:00:00.000", 100, 40, c);
    const auto partly = f.simpleSale("2", "2025-03-02T10:00:00.000", 100, 40, c);
    const auto cash = f.simpleSale("3", "2025-03-02T10:00:00.000", 30, 30, c);  // same time as "2"
    const auto tiny = f.simpleSale("4", "2025-02-01T10:00:00.000", 10, 10 - 0.0000005, c);
    const auto cancelled = f.simpleSale("5", "2025-03-03T10:00:00.000", 70, 0, c);
    f.db().execute("UPDATE sales SET status = 'cancelled' WHERE id = ?", {cancelled});
    f.simpleSale("6", "2025-03-04T10:00:00.000", 80, 0, other);
    f.payment(c, "2025-03-05T10:00:00.000", {{settled, 60}, {partly, 10}});

    // Cancelled sale 5 and the other customer's sale drop out; 3 precedes 2 at the same time by
    // higher id, then 1, then the older 4.
    EXPECT_EQ(ids(f.queries.customerSales(c)), (std::vector<std::int64_t>{cash, partly, settled, tiny}));
    const Rows unpaid = f.queries.customerSales(c, true);
    // Sale 1 owes 100 − 40 − 60 = 0 and sale 4 leaves 0.0000005, inside the tolerance, so only
    // sale 2 remains, owing 100 − 40 − 10 = 50.
    ASSERT_EQ(ids(unpaid), (std::vector<std::int64_t>{partly}));
    EXPECT_EQ(unpaid[0]["outstanding"].toDouble(), 50);
    EXPECT_TRUE(f.queries.customerSales(999).empty());
}

}  // namespace
}  // namespace tavlo::test
