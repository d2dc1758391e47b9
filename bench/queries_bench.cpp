// The read queries and reports on a large store (support/large_store.h: 50,000
// products with lots, 5,000 customers, 300,000 sales with 1,200,000 lines over
// 2023 and 2024). Each measurement "X" has a baseline "Baseline_X" measured in
// the same run: bare statements that read the same rows (through the same
// index where the query uses one), without the query's sorting, grouping,
// joins and row assembly. Read the absolute times against the goals and the
// ratios for the cost above the bare reading:
//   products() (the point of sale's whole list)      well under 1 s
//   a products search page of 80, a sales page of 60  under 20 ms each
//   report for a month and a year, financialPosition  under 500 ms each

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "store/app_database.h"
#include "store/queries.h"
#include "store/reports.h"
#include "support/large_store.h"
#include "support/ratio_reporter.h"
#include "util/clock.h"

namespace {

using namespace tavlo;

struct Large {
    SystemClock clock;
    std::unique_ptr<AppDatabase> store;
    Large() {
        store = std::make_unique<AppDatabase>(StoreLocation::exactly(tavlo::bench::largeStore()), clock);
        store->database();
    }
    Database& db() { return store->database(); }
};

Large& large() {
    static Large l;
    return l;
}

// Steps through every row of a statement reading every column, as the
// queries do when they copy rows out.
std::size_t readAll(Database& db, std::string_view sql, const std::vector<Value>& params = {}) {
    Statement st(db, sql);
    st.bindAll(params);
    std::size_t n = 0;
    while (st.step()) {
        benchmark::DoNotOptimize(st.row());
        ++n;
    }
    return n;
}

const std::string kMonthFrom = "2024-06-01T00:00:00.000";
const std::string kMonthTo = "2024-06-30T00:00:00.000";
const std::string kYearFrom = "2024-01-01T00:00:00.000";
const std::string kYearTo = "2024-12-31T00:00:00.000";

// ---- products ---------------------------------------------------------------

void BM_ProductsAll(benchmark::State& state) {
    Queries q(*large().store);
    std::size_t n = 0;
    for (auto _ : state) n = q.products().size();
    state.counters["rows"] = double(n);
}
BENCHMARK(BM_ProductsAll)->Name("ProductsAll")->Unit(benchmark::kMillisecond);

// The same product rows and open lots read in storage order, unsorted and
// ungrouped: the least any reading of them costs.
void BM_BaselineProductsAll(benchmark::State& state) {
    Database& db = large().db();
    std::size_t n = 0;
    for (auto _ : state) {
        n = readAll(db, "SELECT * FROM products WHERE active = 1 AND warehouse_id = 1");
        readAll(db, "SELECT * FROM product_price_lots WHERE quantity_remaining > 0.000001");
    }
    state.counters["rows"] = double(n);
}
BENCHMARK(BM_BaselineProductsAll)->Name("Baseline_ProductsAll")->Unit(benchmark::kMillisecond);

// A search text found in about one name in thirty: the page fills early.
void BM_ProductsSearchPage(benchmark::State& state) {
    Queries q(*large().store);
    ProductQuery pq;
    pq.query = "قهوة";
    pq.limit = 80;
    pq.offset = 0;
    std::size_t n = 0;
    for (auto _ : state) n = q.products(pq).size();
    state.counters["rows"] = double(n);
}
BENCHMARK(BM_ProductsSearchPage)->Name("ProductsSearchPage")->Unit(benchmark::kMillisecond);

// A text no product carries: the whole catalogue is searched.
void BM_ProductsSearchRare(benchmark::State& state) {
    Queries q(*large().store);
    ProductQuery pq;
    pq.query = "99999999";
    pq.limit = 80;
    pq.offset = 0;
    std::size_t n = 0;
    for (auto _ : state) n = q.products(pq).size();
    state.counters["rows"] = double(n);
}
BENCHMARK(BM_ProductsSearchRare)->Name("ProductsSearchRare")->Unit(benchmark::kMillisecond);

// One bare pass over the catalogue with the same search condition, reading
// every match, neither sorted nor paged nor with lots: finding the rows at all.
void BM_BaselineProductsSearch(benchmark::State& state, const std::string& text) {
    Database& db = large().db();
    const std::string pattern = "%" + text + "%";
    for (auto _ : state)
        readAll(db,
                "SELECT * FROM products WHERE active = 1 AND warehouse_id = 1 "
                "AND (name LIKE ?1 OR barcode LIKE ?1 OR category LIKE ?1)",
                {pattern});
}
BENCHMARK_CAPTURE(BM_BaselineProductsSearch, page, std::string("قهوة"))
    ->Name("Baseline_ProductsSearchPage")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BaselineProductsSearch, rare, std::string("99999999"))
    ->Name("Baseline_ProductsSearchRare")
    ->Unit(benchmark::kMillisecond);

// The first page of the unsearched list by name: 80 rows through
// idx_products_name, against the same 80 rows read bare.
void BM_ProductsFirstPage(benchmark::State& state) {
    Queries q(*large().store);
    ProductQuery pq;
    pq.limit = 80;
    pq.offset = 0;
    for (auto _ : state) benchmark::DoNotOptimize(q.products(pq));
}
BENCHMARK(BM_ProductsFirstPage)->Name("ProductsFirstPage")->Unit(benchmark::kMillisecond);

void BM_BaselineProductsFirstPage(benchmark::State& state) {
    Database& db = large().db();
    for (auto _ : state) readAll(db, "SELECT * FROM products ORDER BY name, id LIMIT 80");
}
BENCHMARK(BM_BaselineProductsFirstPage)->Name("Baseline_ProductsFirstPage")->Unit(benchmark::kMillisecond);

// ---- sales ------------------------------------------------------------------

void BM_SalesPage(benchmark::State& state) {
    Queries q(*large().store);
    const std::int64_t offset = state.range(0);
    for (auto _ : state) benchmark::DoNotOptimize(q.sales(offset, ""));
}
BENCHMARK(BM_SalesPage)->Name("SalesPage")->Arg(0)->Arg(6000)->Unit(benchmark::kMillisecond);

void BM_BaselineSalesPage(benchmark::State& state) {
    Database& db = large().db();
    const std::int64_t offset = state.range(0);
    for (auto _ : state)
        readAll(db, "SELECT * FROM sales ORDER BY created_at DESC, id DESC LIMIT 60 OFFSET ?", {offset});
}
BENCHMARK(BM_BaselineSalesPage)->Name("Baseline_SalesPage")->Arg(0)->Arg(6000)->Unit(benchmark::kMillisecond);

// Typing part of a date: June 2024 (about 12,000 sales match).
void BM_SalesSearch(benchmark::State& state) {
    Queries q(*large().store);
    for (auto _ : state) benchmark::DoNotOptimize(q.sales(0, "2024-06"));
}
BENCHMARK(BM_SalesSearch)->Name("SalesSearch")->Unit(benchmark::kMillisecond);

void BM_BaselineSalesSearch(benchmark::State& state) {
    Database& db = large().db();
    for (auto _ : state)
        readAll(db, "SELECT * FROM sales WHERE created_at LIKE '%2024-06%' ORDER BY created_at DESC, id DESC LIMIT 60");
}
BENCHMARK(BM_BaselineSalesSearch)->Name("Baseline_SalesSearch")->Unit(benchmark::kMillisecond);

void BM_CustomerSales(benchmark::State& state) {
    Queries q(*large().store);
    std::int64_t customer = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(q.customerSales(customer, true));
        customer = customer % 5000 + 1;
    }
}
BENCHMARK(BM_CustomerSales)->Name("CustomerSalesUnpaid")->Unit(benchmark::kMillisecond);

// ---- reports ----------------------------------------------------------------

void BM_Report(benchmark::State& state, const std::string& from, const std::string& to) {
    Reports r(*large().store);
    for (auto _ : state) benchmark::DoNotOptimize(r.report(from, to));
}
BENCHMARK_CAPTURE(BM_Report, month, kMonthFrom, kMonthTo)->Name("ReportMonth")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Report, year, kYearFrom, kYearTo)->Name("ReportYear")->Unit(benchmark::kMillisecond);

// The period's sales through idx_sales_created, the lines of their range of
// ids through idx_sale_items_sale, each row read once, and one pass over the
// catalogue: the rows the report reads, without its sums and selections.
void BM_BaselineReport(benchmark::State& state, const std::string& from, const std::string& to) {
    Database& db = large().db();
    const std::vector<Value> period{from, Reports::periodEndText(to)};
    for (auto _ : state) {
        std::int64_t first = INT64_MAX, last = INT64_MIN;
        {
            Statement st(db, "SELECT id, total, cost_total FROM sales WHERE created_at BETWEEN ? AND ?");
            st.bindAll(period);
            while (st.step()) {
                const auto row = st.row();
                first = std::min(first, row.at(0).toInt());
                last = std::max(last, row.at(0).toInt());
            }
        }
        readAll(db, "SELECT sale_id, product_id, product_name, quantity, total FROM sale_items WHERE sale_id BETWEEN ? AND ?",
                {first, last});
        readAll(db, "SELECT id, name, quantity, sale_price, cost_price, low_stock FROM products WHERE active = 1");
    }
}
BENCHMARK_CAPTURE(BM_BaselineReport, month, kMonthFrom, kMonthTo)
    ->Name("Baseline_ReportMonth")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BaselineReport, year, kYearFrom, kYearTo)
    ->Name("Baseline_ReportYear")
    ->Unit(benchmark::kMillisecond);

void BM_FinancialPosition(benchmark::State& state) {
    Reports r(*large().store);
    for (auto _ : state) benchmark::DoNotOptimize(r.financialPosition());
}
BENCHMARK(BM_FinancialPosition)->Name("FinancialPosition")->Unit(benchmark::kMillisecond);

// One bare pass over each table the position sums.
void BM_BaselineFinancialPosition(benchmark::State& state) {
    Database& db = large().db();
    for (auto _ : state) {
        readAll(db, "SELECT total, cost_total FROM sales");
        readAll(db, "SELECT amount, type FROM cash_entries");
        readAll(db, "SELECT quantity, cost_price FROM products");
        readAll(db, "SELECT balance FROM customers");
    }
}
BENCHMARK(BM_BaselineFinancialPosition)->Name("Baseline_FinancialPosition")->Unit(benchmark::kMillisecond);

// ---- lists without an index on their order (informative) ---------------------

void BM_InventoryMovementsPage(benchmark::State& state) {
    Queries q(*large().store);
    for (auto _ : state) benchmark::DoNotOptimize(q.inventoryMovements(0));
}
BENCHMARK(BM_InventoryMovementsPage)->Name("InventoryMovementsPage")->Unit(benchmark::kMillisecond);

// The time and id of every movement, read once: what any page must look at
// without an index on the time.
void BM_BaselineInventoryMovementsPage(benchmark::State& state) {
    Database& db = large().db();
    for (auto _ : state) readAll(db, "SELECT created_at, id FROM inventory_movements");
}
BENCHMARK(BM_BaselineInventoryMovementsPage)
    ->Name("Baseline_InventoryMovementsPage")
    ->Unit(benchmark::kMillisecond);

void BM_AuditLogs(benchmark::State& state) {
    Queries q(*large().store);
    for (auto _ : state) benchmark::DoNotOptimize(q.auditLogs());
}
BENCHMARK(BM_AuditLogs)->Name("AuditLogs")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    large();  // generate (first run) and open the store before timing anything
    return tavlo::bench::runWithRatios(argc, argv);
}
