// Posting a five-line cash sale into a store of 20,000 products and 100,000
// earlier sales, against a baseline transaction that writes the same rows with
// plain INSERTs and UPDATEs on the same connection. The goal is a ratio of at
// most 1.5.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "business/business_service.h"
#include "store/app_database.h"
#include "support/ratio_reporter.h"
#include "sync/sync_repository.h"
#include "util/clock.h"

namespace {

namespace fs = std::filesystem;
using namespace tavlo;

// Benchmark rounds pick products as 1 + n % kProducts, so every round lands on ids 1 to 20,000;
// the same constant sizes the fill loop.
constexpr int kProducts = 20000;
// Each earlier sale gets two lines and one cash row, so the fill writes 100,000 sales, 200,000
// lines and 100,000 cash entries before any timing starts.
constexpr int kEarlierSales = 100000;

// Owns the temporary store shared by both benchmarks; the service is given references to db, sync
// and clock, so those must outlive it.
struct Store {
    fs::path dir;
    SystemClock clock;
    std::unique_ptr<AppDatabase> db;
    SyncRepository sync;
    std::unique_ptr<BusinessService> service;

    Store() {
        // The folder name carries the process id, so two benchmark processes running at once never
        // share a store; remove_all first clears anything left by an earlier run with the same id.
        dir = fs::temp_directory_path() / ("tavlo-bench-sale-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        db = std::make_unique<AppDatabase>(StoreLocation::exactly(dir), clock);
        service = std::make_unique<BusinessService>(*db, sync, clock);
        fill();
    }
    ~Store() {
        // The service goes before the database it points into, and both go before the folder is
        // removed, so no open handle remains on the files being deleted.
        service.reset();
        db.reset();
        fs::remove_all(dir);
    }

    void fill() {
        Database& d = db->database();
        // One transaction covers the whole fill: 20,000 products, 20,000 lots, 100,000 sales,
        // 200,000 lines and 100,000 cash rows, 440,000 inserts committed once.
        inTransaction(d, [&](Transaction&) {
            // Stock of 1,000,000 per product and per lot means neither benchmark runs a product
            // out of stock, however many rounds it takes.
            Statement product(d,
                              "INSERT INTO products(name, barcode, sale_price, cost_price, quantity, created_at, sync_uuid) "
                              "VALUES (?, ?, ?, ?, 1000000, '2025-01-01T00:00:00.000', ?)");
            Statement lot(d,
                          "INSERT INTO product_price_lots(product_id, retail_price, quantity_remaining, created_at) "
                          "VALUES (?, ?, 1000000, '2025-01-01T00:00:00.000')");
            for (int i = 0; i < kProducts; ++i) {
                product.reset();
                // Sale price cycles through 2.5 to 8.5 as i % 7 runs 0 to 6; barcodes from 6000000
                // upward are distinct.
                product.bind(1, "صنف " + std::to_string(i)).bind(2, std::to_string(6000000 + i)).bind(3, 2.5 + i % 7)
                    .bind(4, 1.5).bind(5, AppDatabase::newSyncUuid());
                product.step();
                lot.reset();
                // lastInsertId is read right after the product step, before any other insert, so
                // each lot points at its own product.
                lot.bind(1, d.lastInsertId()).bind(2, 2.5 + i % 7);
                lot.step();
            }
            Statement sale(d,
                           "INSERT INTO sales(invoice_no, customer_name, total, paid, payment_method, created_at, "
                           "sync_uuid) VALUES (?, 'عميل نقدي', 10, 10, 'نقدي', ?, ?)");
            Statement item(d,
                           "INSERT INTO sale_items(sale_id, product_id, product_name, quantity, price, total, "
                           "base_quantity, sync_uuid) VALUES (?, ?, 'صنف', 2, 2.5, 5, 2, ?)");
            Statement cash(d,
                           "INSERT INTO cash_entries(type, category, amount, description, reference, created_at) "
                           "VALUES ('قبض', 'مبيعات', 10, 'فاتورة بيع', ?, ?)");
            for (int i = 1; i <= kEarlierSales; ++i) {
                const std::string no = std::to_string(i);
                // Month is 1 + i % 9 and day is 10 + i % 10, so i = 13 gives
                // 2025-05-13T10:00:00.000; months stay single-digit as the text needs.
                const std::string at = "2025-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + "T10:00:00.000";
                sale.reset();
                sale.bind(1, no).bind(2, at).bind(3, AppDatabase::newSyncUuid());
                sale.step();
                const auto saleId = d.lastInsertId();
                for (int k = 0; k < 2; ++k) {
                    item.reset();
                    // Line products follow 1 + (i * 7 + k) % kProducts; sale 1 gets products 8 and
                    // 9.
                    item.bind(1, saleId).bind(2, 1 + (i * 7 + k) % kProducts).bind(3, AppDatabase::newSyncUuid());
                    item.step();
                }
                cash.reset();
                cash.bind(1, no).bind(2, at);
                cash.step();
            }
        });
    }
};

// Function-local static: built and filled on the first call, which runs before the timed loop,
// then shared by both benchmarks and all their repetitions until program exit.
Store& store() {
    static Store s;
    return s;
}

// Five cart lines of one unit each; round 3 gives products 16 to 20, and round 4000 wraps back to
// 1 to 5 because 20000 % 20000 is 0.
Json fiveLines(int round) {
    Json items = Json::array();
    for (int k = 0; k < 5; ++k)
        items.push_back(Json{{"product_id", 1 + (round * 5 + k) % kProducts}, {"cart_quantity", 1.0}});
    return items;
}

void SaveSale(benchmark::State& state) {
    Store& s = store();
    // Static so the product window keeps moving across repeated calls of this function instead of
    // restarting at 0.
    static int round = 0;
    for (auto _ : state) {
        const Json r = s.service->saveSale(std::nullopt, "عميل نقدي", fiveLines(round++), "نقدي", "retail", 1000, 1);
        // Keeps the returned value observable so the call is not dropped as unused.
        benchmark::DoNotOptimize(r);
    }
}
// At least three seconds per run, reported in microseconds, the same settings as the baseline so
// the two times compare directly.
BENCHMARK(SaveSale)->Unit(benchmark::kMicrosecond)->MinTime(3);

// The same rows written blindly: sale, five lines with their stock and lot
// updates and movements, the cash receipt, the audit row and the outbox row.
void Baseline_SaveSale(benchmark::State& state) {
    Store& s = store();
    Database& d = s.db->database();
    // Starts at 100000 so its B-prefixed invoice numbers stay distinct; 100000 * 5 % 20000 is 0,
    // so the first round touches products 1 to 5.
    static int round = 100000;
    for (auto _ : state) {
        const int r = round++;
        inTransaction(d, [&](Transaction&) {
            // One timestamp per posting; every row of this sale shares it.
            const std::string now = s.clock.localNow();
            const std::string no = "B" + std::to_string(r);
            d.execute(
                "INSERT INTO sales(invoice_no, customer_id, customer_name, total, paid, payment_method, price_mode, "
                "cost_total, status, notes, due_date, updated_at, sync_uuid, sync_version, sync_state, deleted_at, "
                "created_at) VALUES (?, NULL, 'عميل نقدي', 20, 20, 'نقدي', 'retail', 7.5, 'completed', NULL, NULL, ?, ?, "
                "1, 'pending', NULL, ?)",
                {no, now, AppDatabase::newSyncUuid(), now});
            // Captured right after the sales insert, before the line inserts change lastInsertId.
            const auto saleId = d.lastInsertId();
            for (int k = 0; k < 5; ++k) {
                const int pid = 1 + (r * 5 + k) % kProducts;
                d.execute(
                    "INSERT INTO sale_items(sale_id, product_id, product_name, quantity, conversion_factor, "
                    "base_quantity, price, cost_price, total, sync_uuid, sync_version, sync_state) "
                    "VALUES (?, ?, 'صنف', 1, 1, 1, 4, 1.5, 4, ?, 1, 'pending')",
                    {saleId, pid, AppDatabase::newSyncUuid()});
                // Blind decrements with no stock check; the lot update lowers every lot row of the
                // product, not one chosen lot.
                d.execute("UPDATE products SET quantity = quantity - 1 WHERE id = ?", {pid});
                d.execute("UPDATE product_price_lots SET quantity_remaining = quantity_remaining - 1 WHERE product_id = ?",
                          {pid});
                d.execute(
                    "INSERT INTO inventory_movements(product_id, movement_type, reference_type, reference_id, "
                    "reference_no, quantity_in, quantity_out, balance_after, unit_cost, user_id, created_at, warehouse_id) "
                    "VALUES (?, 'sale', 'sale', ?, ?, 0, 1, 0, 1.5, 1, ?, 1)",
                    {pid, saleId, no, now});
            }
            d.execute("INSERT INTO cash_entries(type, category, amount, description, reference, created_at) "
                      "VALUES ('قبض', 'مبيعات', 20, ?, ?, ?)",
                      {"فاتورة بيع " + no, no, now});
            d.execute("INSERT INTO audit_log(user_id, action, entity_type, entity_id, reference, new_values, created_at) "
                      "VALUES (1, 'create_sale', 'sale', ?, ?, '{}', ?)",
                      {saleId, no, now});
            d.execute(
                "INSERT INTO sync_outbox(operation_uuid, entity_type, entity_uuid, operation_type, base_version, "
                "payload_json, payload_hash, status, attempts, created_at, updated_at) "
                "VALUES (?, 'sale', ?, 'event', 0, '{}', '', 'pending', 0, ?, ?)",
                {AppDatabase::newSyncUuid(), AppDatabase::newSyncUuid(), now, now});
        });
    }
}
BENCHMARK(Baseline_SaveSale)->Unit(benchmark::kMicrosecond)->MinTime(3);

}  // namespace

int main(int argc, char** argv) { return tavlo::bench::runWithRatios(argc, argv); }
