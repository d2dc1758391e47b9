// The period report, the cash balance, the financial position and the
// total of customer debts, on small stores whose figures are worked out by
// hand.

#include <gtest/gtest.h>

#include "core/queries_test_rows.h"
#include "store/reports.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

// Adds a Reports object over the fixture's store, so reports read the rows the fixture writes.
struct ReportFixture : QueryFixture {
    Reports reports{store};
};

// Period bounds as ISO timestamp text, the form in which they are compared.
const std::string kMarchFrom = "2025-03-01T00:00:00.000";
const std::string kMarchTo = "2025-03-31T17:45:12.345";  // its time of day is ignored
// A later period, for a return booked after its sale.
const std::string kAprilFrom = "2025-04-01T00:00:00.000";
const std::string kAprilTo = "2025-04-30T00:00:00.000";

TEST(Report, AReturnCountsInItsOwnPeriodNotInTheSale) {
    ReportFixture f;
    const auto pen = f.product("قلم");
    // A line is {product, name, quantity, price, cost}: 10 units at 10 with a unit cost of 6 give
    // a total of 100 and a cost of 60, fully paid.
    const auto sale = f.sale("1", "2025-03-01T12:00:00.000", {{pen, "قلم", 10, 10, 6}}, 100);
    const auto line = f.db().scalar("SELECT id FROM sale_items WHERE sale_id = ?", {sale}).toInt();
    // The whole line is returned in April, refunding 100.
    f.saleReturn(sale, "R-1", "2025-04-02T09:00:00.000", {{line, 10}}, 100);

    // March keeps the sale whole: the April return is not subtracted from it.
    const PeriodReport march = f.reports.report(kMarchFrom, kMarchTo);
    EXPECT_DOUBLE_EQ(march.sales, 100);
    EXPECT_DOUBLE_EQ(march.cost, 60);
    EXPECT_DOUBLE_EQ(march.profit, 40);
    EXPECT_EQ(march.invoices, 1);
    EXPECT_DOUBLE_EQ(march.saleReturns, 0);

    const PeriodReport april = f.reports.report(kAprilFrom, kAprilTo);
    // April gets the return as negative sales, cost and profit, with no invoice, best seller or
    // invoice profit of its own.
    EXPECT_DOUBLE_EQ(april.sales, -100);
    EXPECT_DOUBLE_EQ(april.cost, -60);
    EXPECT_DOUBLE_EQ(april.profit, -40);
    EXPECT_DOUBLE_EQ(april.saleReturns, 100);
    EXPECT_EQ(april.invoices, 0);
    EXPECT_TRUE(april.best.empty());
    EXPECT_TRUE(april.invoiceProfits.empty());
}

TEST(Report, ThePeriodEndsWithTheLastMomentOfItsLastDay) {
    struct Case {
        const char* when;
        bool inside;
    };
    // Timestamps are compared as text with the period bounds, so one with microseconds sorts by
    // its digits: the value inside the final millisecond is in, the first instant of the next
    // month is out.
    const Case cases[] = {
        {"2025-03-01T00:00:00.000", true},
        {"2025-02-28T23:59:59.999999", false},
        {"2025-03-31T23:59:59.500", true},
        {"2025-03-31T23:59:59.999", true},
        {"2025-03-31T23:59:59.999500", true},  // written with microseconds in the last millisecond
        {"2025-04-01T00:00:00.000", false},
    };
    for (const auto& c : cases) {
        // A fresh fixture per case keeps each timestamp alone in the store.
        ReportFixture f;
        f.expense(7, c.when);
        const auto pen = f.product("قلم");
        f.sale("1", c.when, {{pen, "قلم", 1, 20, 5}}, 20);
        const PeriodReport r = f.reports.report(kMarchFrom, kMarchTo);
        EXPECT_DOUBLE_EQ(r.expenses, c.inside ? 7 : 0) << c.when;
        EXPECT_DOUBLE_EQ(r.sales, c.inside ? 20 : 0) << c.when;
        EXPECT_EQ(r.invoices, c.inside ? 1 : 0) << c.when;
    }
    // periodEndText keeps the date and replaces the time with the day's last microsecond, so the
    // time of day passed as the end does not matter.
    EXPECT_EQ(Reports::periodEndText("2025-03-31T17:45:12.345"), "2025-03-31T23:59:59.999999");
}

TEST(Report, FiguresOfASmallMonth) {
    ReportFixture f;
    // Pen: 3 on hand at cost 2, low at a threshold of 5, selling for 4.
    const auto pen = f.product("قلم", {{"quantity", 3.0}, {"cost_price", 2.0}, {"low_stock", 5.0}, {"sale_price", 4.0}});
    const auto book = f.product("دفتر", {{"quantity", 10.0}, {"cost_price", 5.0}, {"low_stock", 2.0}, {"sale_price", 9.0}});
    // A product with negative stock, counted negatively in the stock value and lowest in the low
    // list.
    f.product("حقيبة", {{"quantity", -3.0}, {"cost_price", 2.0}, {"sale_price", 30.0}});
    // The inactive product is left out of the stock value, the low list and the slow movers.
    f.product("قديم", {{"quantity", 100.0}, {"cost_price", 1.0}, {"active", 0}});
    // A product of another warehouse still counts in the value, the low list and the slow movers.
    f.product("مستودع آخر", {{"quantity", 1.0}, {"cost_price", 4.0}, {"warehouse_id", 2}});
    // Neither the negative nor the archived customer balance counts as a receivable, and the
    // supplier's negative balance is not a payable.
    const auto rich = f.customer("مدين", 0);
    f.customer("دائن", -20);
    f.customer("مؤرشف", 50, 0);
    const auto sup = f.supplier("مورد", 35);
    f.supplier("مورد دائن", -5);

    // Invoice 1: pens 4 × 2.5 = 10 at cost 8 and a book at 9 with cost 5; total 19, fully paid,
    // cost 13.
    const auto s1 = f.sale("1", "2025-03-02T10:00:00.000", {{pen, "قلم", 4, 2.5, 2}, {book, "دفتر", 1, 9, 5}}, 19);
    // Invoice 2 sells the same pen under another name, 3 × 3 = 9 at cost 6, on credit to the
    // customer.
    const auto s2 = f.sale("2", "2025-03-05T10:00:00.000", {{pen, "قلم أزرق", 3, 3, 2}}, 0, rich);
    // 50 books for 450 with a cost of 250, outside the period but part of the cash and of the
    // financial position.
    f.sale("3", "2025-02-20T10:00:00.000", {{book, "دفتر", 50, 9, 5}}, 450);  // February
    const auto bookLine =
        f.db().scalar("SELECT id FROM sale_items WHERE sale_id = ? AND product_id = ?", {s1, book}).toInt();
    // The book of invoice 1 is returned, refunding 9 and taking back its cost of 5.
    f.saleReturn(s1, "R-1", "2025-03-06T10:00:00.000", {{bookLine, 1}}, 9);
    f.expense(12, "2025-03-10T10:00:00.000");
    // The trailing 0 marks this expense cancelled, so it counts nowhere.
    f.expense(100, "2025-03-11T10:00:00.000", 0);  // cancelled
    // A purchase of 80 with a line of 10 books at 8; two are returned for 16, and the January
    // purchase of 500 falls outside the period.
    const auto p = f.purchase("P1", sup, 80, "2025-03-03T10:00:00.000");
    const auto pLine = f.purchaseItem(p, book, 10, 8);
    f.purchaseReturn(p, sup, "PR-1", "2025-03-04T10:00:00.000", {{pLine, 2}});
    f.purchase("P2", sup, 500, "2025-01-03T10:00:00.000");
    f.cash("قبض", 5, "2025-03-07T10:00:00.000");
    // The opening balance setting is part of the cash figure.
    f.store.setSetting("opening_balance", "100");
    (void)s2;

    const PeriodReport r = f.reports.report(kMarchFrom, kMarchTo);
    // Sales 19 + 9, returned 9; cost 8 + 5 + 6, returned 5.
    EXPECT_DOUBLE_EQ(r.sales, 19);
    // 8 + 5 + 6 − 5 = 14.
    EXPECT_DOUBLE_EQ(r.cost, 14);
    EXPECT_DOUBLE_EQ(r.expenses, 12);
    EXPECT_DOUBLE_EQ(r.profit, 19 - 14 - 12);
    EXPECT_EQ(r.invoices, 2);
    EXPECT_DOUBLE_EQ(r.saleReturns, 9);
    EXPECT_DOUBLE_EQ(r.purchaseReturns, 16);
    // Purchases are net of purchase returns.
    EXPECT_DOUBLE_EQ(r.purchases, 80 - 16);
    EXPECT_DOUBLE_EQ(r.receivables, 9);  // the credit sale; −20 and the archived customer count nothing
    EXPECT_DOUBLE_EQ(r.payables, 35);
    // Quantity × cost of active products in every warehouse: 6 + 50 − 6 + 4 = 54; the inactive
    // product's 100 units are out.
    EXPECT_DOUBLE_EQ(r.inventoryValue, 3 * 2 + 10 * 5 - 3 * 2 + 1 * 4);
    // Opening 100, sales receipts 19 + 450, refund 9, deposit 5.
    EXPECT_DOUBLE_EQ(r.cash, 100 + 19 + 450 - 9 + 5);

    // Best sellers by product and name: the two names of the pen apart.
    ASSERT_EQ(r.best.size(), 3u);
    // Grouping by product and name keeps the two pen names apart; ordered by quantity 4, 3, then
    // the book's 1, which still shows although it was returned.
    EXPECT_EQ(r.best[0]["product_name"].text(), "قلم");
    EXPECT_DOUBLE_EQ(r.best[0]["quantity"].toDouble(), 4);
    EXPECT_DOUBLE_EQ(r.best[0]["total"].toDouble(), 10);
    EXPECT_EQ(r.best[1]["product_name"].text(), "قلم أزرق");
    EXPECT_EQ(r.best[2]["product_name"].text(), "دفتر");
    EXPECT_EQ(r.best[0].columns(), (std::vector<std::string>{"product_name", "quantity", "total"}));

    // Low stock in every warehouse, lowest first: the bag (−3 ≤ 5), the pen
    // (3 ≤ 5) and the other warehouse's product (1 ≤ 5); the book (10 > 2) is not low.
    std::vector<std::string> low;
    for (const auto& row : r.low) low.push_back(row["name"].text());
    // Lowest quantity first: −3, 1, 3.
    EXPECT_EQ(low, (std::vector<std::string>{"حقيبة", "مستودع آخر", "قلم"}));
    EXPECT_TRUE(r.low[0].has("sync_uuid"));  // whole product rows

    // Slow movers: least sold in the period first, then by name.
    ASSERT_EQ(r.slow.size(), 4u);
    // Unsold products come first, ties broken by name.
    EXPECT_EQ(r.slow[0]["name"].text(), "حقيبة");
    EXPECT_EQ(r.slow[0]["sold"].toDouble(), 0);
    EXPECT_EQ(r.slow[1]["name"].text(), "مستودع آخر");
    EXPECT_EQ(r.slow[2]["name"].text(), "دفتر");
    EXPECT_DOUBLE_EQ(r.slow[2]["sold"].toDouble(), 1);  // February's 50 are outside
    EXPECT_EQ(r.slow[3]["name"].text(), "قلم");
    // Slow movers group by product only, so both pen names add up: 4 + 3 = 7.
    EXPECT_DOUBLE_EQ(r.slow[3]["sold"].toDouble(), 7);  // both names of the product
    EXPECT_DOUBLE_EQ(r.slow[3]["sale_price"].toDouble(), 4);
    EXPECT_EQ(r.slow[0].columns(), (std::vector<std::string>{"name", "quantity", "sale_price", "sold"}));

    ASSERT_EQ(r.invoiceProfits.size(), 2u);
    // Newest invoice first, so invoice 2 leads.
    EXPECT_EQ(r.invoiceProfits[0]["invoice_no"].text(), "2");
    EXPECT_DOUBLE_EQ(r.invoiceProfits[0]["profit"].toDouble(), 9 - 6);
    EXPECT_DOUBLE_EQ(r.invoiceProfits[1]["profit"].toDouble(), 19 - 13);  // the return does not change it
    EXPECT_EQ(r.invoiceProfits[0].columns(),
              (std::vector<std::string>{"invoice_no", "customer_name", "total", "paid", "profit", "created_at"}));

    // The financial position has no period: it covers the February sale and the January purchase
    // too.
    const FinancialPosition fp = f.reports.financialPosition();
    EXPECT_DOUBLE_EQ(fp.inventory, r.inventoryValue);
    EXPECT_DOUBLE_EQ(fp.cash, r.cash);
    EXPECT_DOUBLE_EQ(fp.receivables, 9);
    EXPECT_DOUBLE_EQ(fp.payables, 35);
    // All sales, 19 + 9 + 450, less the return of 9, give 469.
    EXPECT_DOUBLE_EQ(fp.revenue, 19 + 9 + 450 - 9);
    EXPECT_DOUBLE_EQ(fp.expenses, 12);
    // Cost of all sales 8 + 5 + 6 + 250 less the returned 5 is 264, so profit is 469 − 264 − 12 =
    // 193.
    EXPECT_DOUBLE_EQ(fp.profit, (19 + 9 + 450 - 9) - (8 + 5 + 6 + 250 - 5) - 12);
    EXPECT_DOUBLE_EQ(fp.netAssets, fp.inventory + fp.cash + 9 - 35);
    EXPECT_DOUBLE_EQ(f.reports.totalCustomerDebt(), 9);
}

TEST(Report, ListsAreCappedAndOrdered) {
    ReportFixture f;
    std::vector<std::int64_t> products;
    // All fixture writes run inside one transaction.
    inTransaction(f.db(), [&](Transaction&) {
        // 40 products with quantities 0 to 39, all at or under their threshold of 50, so the low
        // list has more candidates than its cap.
        for (int i = 0; i < 40; ++i)
            products.push_back(f.product("صنف " + std::to_string(100 + i), {{"quantity", double(i)}, {"low_stock", 50.0}}));
        // Product i sells i units in each of i sales (i = 1..25) in the period.
        int invoice = 1;
        // Product i sells i units in each of i sales, i² in all: 25 gives 625, 16 gives 256; 1 + 2
        // + … + 25 = 325 sales.
        for (int i = 1; i <= 25; ++i)
            for (int k = 0; k < i; ++k) {
                char when[32];
                // Day, hour and minute vary with i and k, but every timestamp stays within March.
                std::snprintf(when, sizeof when, "2025-03-%02dT%02d:%02d:00.000", 1 + k % 28, i % 24, k % 60);
                f.sale(std::to_string(invoice++), when, {{products[i], "صنف " + std::to_string(100 + i), double(i), 1, 0.5}}, 0);
            }
    });
    const PeriodReport r = f.reports.report(kMarchFrom, kMarchTo);
    // The best list is capped at 10, so it ends at product 16.
    ASSERT_EQ(r.best.size(), 10u);
    EXPECT_DOUBLE_EQ(r.best[0]["quantity"].toDouble(), 25 * 25);
    EXPECT_DOUBLE_EQ(r.best[9]["quantity"].toDouble(), 16 * 16);
    // The low list is capped at 30 and ordered by quantity, so it holds quantities 0 to 29.
    ASSERT_EQ(r.low.size(), 30u);
    EXPECT_EQ(r.low[0]["quantity"].toDouble(), 0);
    EXPECT_EQ(r.low[29]["quantity"].toDouble(), 29);
    // The slow list is capped at 20.
    ASSERT_EQ(r.slow.size(), 20u);
    // Fifteen products sold nothing (0 and 26..39), by name; then 1, 2, 3...
    EXPECT_EQ(r.slow[0]["name"].text(), "صنف 100");
    EXPECT_EQ(r.slow[1]["name"].text(), "صنف 126");
    EXPECT_EQ(r.slow[14]["name"].text(), "صنف 139");
    EXPECT_DOUBLE_EQ(r.slow[15]["sold"].toDouble(), 1);
    EXPECT_DOUBLE_EQ(r.slow[19]["sold"].toDouble(), 25);
    // Invoice profits are capped at 100 and ordered newest first, while the invoice count covers
    // all 325.
    ASSERT_EQ(r.invoiceProfits.size(), 100u);
    for (std::size_t i = 1; i < r.invoiceProfits.size(); ++i)
        EXPECT_GE(r.invoiceProfits[i - 1]["created_at"].text(), r.invoiceProfits[i]["created_at"].text());
    EXPECT_EQ(r.invoices, 25 * 26 / 2);
}

TEST(Report, LinesOfProductsMissingFromTheCatalogueStillCount) {
    ReportFixture f;
    const auto pen = f.product("قلم");
    // Sale lines carry no foreign key: a line may name a product row that is
    // gone (ids above and below the catalogue's own).
    f.sale("1", "2025-03-02T10:00:00.000", {{pen + 500, "صنف محذوف", 7, 1, 0.5}, {-4, "صنف قديم", 2, 1, 0.5},
                                             {pen, "قلم", 1, 3, 1}, {pen + 500, "صنف محذوف", 1, 1, 0.5}}, 13);
    const PeriodReport r = f.reports.report(kMarchFrom, kMarchTo);
    // Lines of missing products still group by id and name: 7 + 1 = 8 for the repeated one.
    ASSERT_EQ(r.best.size(), 3u);
    EXPECT_EQ(r.best[0]["product_name"].text(), "صنف محذوف");
    EXPECT_DOUBLE_EQ(r.best[0]["quantity"].toDouble(), 8);
    EXPECT_EQ(r.best[1]["product_name"].text(), "صنف قديم");
    EXPECT_EQ(r.best[2]["product_name"].text(), "قلم");
    ASSERT_EQ(r.slow.size(), 1u);  // only products of the catalogue
    // The pen's one unit is its whole sold quantity.
    EXPECT_DOUBLE_EQ(r.slow[0]["sold"].toDouble(), 1);
}

TEST(Report, LongNamesThatDifferOnlyAtTheEndAreTwoBestSellers) {
    ReportFixture f;
    const auto pen = f.product("قلم");
    const std::string stem = "قلم حبر جاف أزرق اللون من النوع الممتاز للمكاتب";  // well over 40 bytes
    // Two names of one product differ only in their last character; the first sells 3 + 4 = 7.
    f.sale("1", "2025-03-02T10:00:00.000",
           {{pen, stem + " ١", 3, 1, 0.5}, {pen, stem + " ٢", 2, 1, 0.5}, {pen, stem + " ١", 4, 1, 0.5}}, 9);
    const PeriodReport r = f.reports.report(kMarchFrom, kMarchTo);
    // Two rows show that the grouping compares the whole name.
    ASSERT_EQ(r.best.size(), 2u);
    EXPECT_EQ(r.best[0]["product_name"].text(), stem + " ١");
    EXPECT_DOUBLE_EQ(r.best[0]["quantity"].toDouble(), 7);
    EXPECT_EQ(r.best[1]["product_name"].text(), stem + " ٢");
    // Slow movers group by product, so all three lines add up: 3 + 2 + 4 = 9.
    EXPECT_DOUBLE_EQ(r.slow[0]["sold"].toDouble(), 9);
}

TEST(Report, AnEmptyStoreGivesZerosAndListsProductsWithoutStockAsLow) {
    ReportFixture f;
    // With no rows every figure is zero and every list is empty.
    const auto empty = f.reports.report(kMarchFrom, kMarchTo);
    const Json j = toJson(empty);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    // toJson writes the fields in this fixed order.
    EXPECT_EQ(keys, (std::vector<std::string>{"sales", "cost", "expenses", "profit", "invoices", "best", "low",
                                              "purchases", "saleReturns", "purchaseReturns", "receivables", "payables",
                                              "inventoryValue", "cash", "slow", "invoiceProfits"}));
    for (const char* k : {"sales", "cost", "expenses", "profit", "purchases", "saleReturns", "purchaseReturns",
                          "receivables", "payables", "inventoryValue", "cash"}) {
        // Money figures serialize as floats even at zero; the invoice count serializes as an
        // integer.
        EXPECT_TRUE(j[k].is_number_float()) << k;
        EXPECT_EQ(j[k].get<double>(), 0) << k;
    }
    EXPECT_EQ(j["invoices"], 0);
    EXPECT_TRUE(j["invoices"].is_number_integer());
    for (const char* k : {"best", "low", "slow", "invoiceProfits"}) EXPECT_EQ(j[k], Json::array()) << k;

    // A product with threshold 0 and one with the default 5 are listed as low; the one with a
    // negative threshold is not.
    f.product("صفر", {{"low_stock", 0.0}});
    f.product("عادي");  // low_stock 5 by default
    f.product("سالب الحد", {{"low_stock", -1.0}});
    const auto r = f.reports.report(kMarchFrom, kMarchTo);
    EXPECT_EQ(r.low.size(), 2u);

    // The financial position of an empty store has these eight keys, in this order, all zero.
    const Json fp = toJson(f.reports.financialPosition());
    std::vector<std::string> fpKeys;
    for (const auto& [k, v] : fp.items()) {
        fpKeys.push_back(k);
        EXPECT_EQ(v.get<double>(), 0) << k;
    }
    EXPECT_EQ(fpKeys, (std::vector<std::string>{"inventory", "cash", "receivables", "payables", "revenue", "expenses",
                                                "profit", "netAssets"}));
}

TEST(Report, RefusesPeriodsThatAreNotDates) {
    ReportFixture f;
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"", kMarchTo}, {kMarchFrom, ""}, {"March", kMarchTo}, {kMarchFrom, "2025-3-31"}, {"2025/03/01", kMarchTo}}) {
        // Empty text, a month name, unpadded parts and slashes are refused with InvalidInputError.
        try {
            f.reports.report(from, to);
            ADD_FAILURE() << from << " " << to;
        } catch (const InvalidInputError& e) {
            EXPECT_STREQ(e.what(), "تاريخ غير صالح");
        }
    }
    // A date without a time is accepted for both bounds.
    EXPECT_NO_THROW(f.reports.report("2025-03-01", "2025-03-31"));
}

TEST(CashBalance, OpeningBalanceIsAPlainDecimalNumberOrZero) {
    struct Case {
        std::string opening;
        double expected;
    };
    // Accepted: plain decimals with an optional sign, surrounding spaces, a leading dot or an
    // exponent; trailing text, digits of another script, inf, nan, a decimal comma, hex or two
    // signs give 0.
    const Case cases[] = {
        {"100", 100}, {" 250.5 ", 250.5}, {"-40", -40}, {"+7", 7}, {"1e2", 100}, {".5", 0.5},
        {"", 0},      {"abc", 0},         {"12abc", 0}, {"١٠٠", 0}, {"inf", 0},  {"nan", 0},
        {"1,5", 0},   {"0x10", 0},        {"+-3", 0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(Reports::parseOpeningBalance(c.opening), c.expected) << c.opening;

    ReportFixture f;
    // A receipt of 50 and a payment of 20.5 leave 29.5 before the opening balance.
    f.cash("قبض", 50, "2025-03-01T10:00:00.000");
    f.cash("صرف", 20.5, "2025-03-02T10:00:00.000");
    // An unparseable opening balance counts as 0, and so does a missing one.
    f.store.setSetting("opening_balance", "not a number");
    EXPECT_DOUBLE_EQ(f.reports.cashBalance(), 29.5);
    f.store.setSetting("opening_balance", "1000");
    EXPECT_DOUBLE_EQ(f.reports.cashBalance(), 1029.5);
    f.db().exec("DELETE FROM settings WHERE key = 'opening_balance'");
    EXPECT_DOUBLE_EQ(f.reports.cashBalance(), 29.5);
}

TEST(Report, ReadsInsideACallersTransaction) {
    ReportFixture f;
    const auto pen = f.product("قلم");
    // The report runs inside the transaction that wrote the sale, so it sees the sale before
    // commit; after commit the figure stays the same.
    const double sales = inTransaction(f.db(), [&](Transaction&) {
        f.sale("1", "2025-03-02T10:00:00.000", {{pen, "قلم", 1, 8, 2}}, 8);
        return f.reports.report(kMarchFrom, kMarchTo).sales;  // sees the uncommitted sale
    });
    EXPECT_DOUBLE_EQ(sales, 8);
    EXPECT_DOUBLE_EQ(f.reports.report(kMarchFrom, kMarchTo).sales, 8);
}

// The period's lines are read either through the range of its sale ids or,
// when its sales are scattered among other ids, joined to its sales. Either
// way the best sellers, the slow movers and the figures are those of the
// period's completed sales alone, as a plain grouping of their lines gives.
TEST(Report, LinesAreThoseOfThePeriodsCompletedSalesHoweverTheirIdsLie) {
    struct Case {
        const char* name;
        // Per sale in id order: 'm' completed in March, 'f' completed in
        // February, 'x' a March sale that is not completed.
        const char* sales;
    };
    // Patterns that place March sales before, among and after sales of other kinds, including none
    // and a single one.
    const Case cases[] = {
        {"in id order", "fffmmmmmmfff"},
        {"a cancelled sale among them", "mmmxmmmxmm"},
        {"another month interleaved", "mmfmmfmmfmmf"},
        {"received late among many others", "mffffffffmfffffffffm"},
        {"one sale", "ffmff"},
        {"none", "fffx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportFixture f;
        std::vector<std::int64_t> products;
        for (int p = 0; p < 4; ++p) products.push_back(f.product("صنف " + std::to_string(p)));
        const std::string pattern = c.sales;
        // Each character becomes one sale, its invoice numbered by position.
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            const char kind = pattern[i];
            const std::string when = kind == 'f' ? "2025-02-10T10:00:00.000" : "2025-03-10T10:00:00.000";
            // Each sale has two lines, on products i mod 4 and the next one: i + 1 units at 2 with
            // cost 1, and 3i + 2 units at 1 with cost 0.5.
            const auto a = products[i % 4], b = products[(i + 1) % 4];
            const auto sale = f.sale(std::to_string(i + 1), when,
                                     {{a, "صنف " + std::to_string(i % 4), double(i + 1), 2, 1},
                                      {b, "صنف " + std::to_string((i + 1) % 4), double(3 * i + 2), 1, 0.5}},
                                     0);
            // Cancelled after insertion, so a sale that is not completed lies among the March ids.
            if (kind == 'x') f.db().exec("UPDATE sales SET status = 'cancelled' WHERE id = " + std::to_string(sale));
        }
        // The expected best sellers come from a plain join and grouping over completed sales of
        // the same period.
        const Rows expected = f.db().query(
            "SELECT i.product_name, TOTAL(i.quantity) AS quantity, TOTAL(i.total) AS total "
            "FROM sales s JOIN sale_items i ON i.sale_id = s.id "
            "WHERE s.status = 'completed' AND s.created_at BETWEEN ? AND ? "
            "GROUP BY i.product_id, i.product_name ORDER BY quantity DESC, i.product_name",
            {kMarchFrom, Reports::periodEndText(kMarchTo)});
        const auto figures = f.db().queryRow(
            "SELECT COUNT(*), TOTAL(total), TOTAL(cost_total) FROM sales "
            "WHERE status = 'completed' AND created_at BETWEEN ? AND ?",
            {kMarchFrom, Reports::periodEndText(kMarchTo)});

        const PeriodReport r = f.reports.report(kMarchFrom, kMarchTo);
        // Invoice count, sales and cost must equal the plain totals.
        EXPECT_EQ(r.invoices, figures->at(0).toInt());
        EXPECT_DOUBLE_EQ(r.sales, figures->at(1).toDouble());
        EXPECT_DOUBLE_EQ(r.cost, figures->at(2).toDouble());
        ASSERT_EQ(r.best.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(r.best[i]["product_name"].text(), expected[i]["product_name"].text());
            EXPECT_DOUBLE_EQ(r.best[i]["quantity"].toDouble(), expected[i]["quantity"].toDouble());
            EXPECT_DOUBLE_EQ(r.best[i]["total"].toDouble(), expected[i]["total"].toDouble());
        }
        // Every product is a slow mover here; what each sold is its line total.
        ASSERT_EQ(r.slow.size(), products.size());
        for (const auto& slow : r.slow) {
            double sold = 0;
            // Names are unique per product here, so matching by name finds each product's sold
            // quantity, or leaves 0.
            for (const auto& e : expected)
                if (e["product_name"].text() == slow["name"].text()) sold = e["quantity"].toDouble();
            EXPECT_DOUBLE_EQ(slow["sold"].toDouble(), sold) << slow["name"].text();
        }
    }
}

// The period filters of the sales and their lines go through the indexes.
TEST(Report, PeriodFiltersUseTheSalesIndexes) {
    ReportFixture f;
    // Returns the detail lines of the query plan for a statement whose two parameters are bound to
    // the March bounds.
    auto plan = [&](std::string_view sql) {
        std::string out;
        for (const auto& row : f.db().query("EXPLAIN QUERY PLAN " + std::string(sql), {kMarchFrom, kMarchTo}))
            out += row["detail"].toText() + "\n";
        return out;
    };
    // Both queries must range-search sales through the created_at index rather than scan the
    // table.
    for (const auto sql : {report_sql::kSalesInPeriod, report_sql::kInvoiceProfits}) {
        const std::string p = plan(sql);
        EXPECT_NE(p.find("SEARCH sales USING INDEX idx_sales_created (created_at>? AND created_at<?)"),
                  std::string::npos)
            << p;
    }
    const std::string lines = plan(report_sql::kLinesInPeriod);
    EXPECT_NE(lines.find("SEARCH s USING INDEX idx_sales_created (created_at>? AND created_at<?)"), std::string::npos)
        << lines;
    // The joined lines query reaches sale_items through the sale_id index, one lookup per sale.
    EXPECT_NE(lines.find("SEARCH i USING INDEX idx_sale_items_sale (sale_id=?)"), std::string::npos) << lines;
    // The range variant searches sale_items by a range of sale ids on the same index.
    const std::string range = plan(report_sql::kLinesOfSaleRange);
    EXPECT_NE(range.find("SEARCH sale_items USING INDEX idx_sale_items_sale (sale_id>? AND sale_id<?)"),
              std::string::npos)
        << range;
    // The newest invoices come in index order, without sorting them.
    EXPECT_EQ(plan(report_sql::kInvoiceProfits).find("USE TEMP B-TREE FOR ORDER BY"), std::string::npos);
}

}  // namespace
}  // namespace tavlo::test
