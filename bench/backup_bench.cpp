// Backup and restore of a store of 1,000,000 rows: peak memory (resident set)
// and time of each, beside a baseline that only reads every row of the same
// tables through SQLite. The goal: both stay under 300 MB at this size.
//
// Each phase runs in a child process of its own, so that its peak resident
// set is its alone (the kernel reports it when the child ends).
//
//   backup_bench [--rows N]     (default 1000000)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/folders.h"
#include "store/app_database.h"
#include "store/backup.h"
#include "store/database.h"
#include "util/clock.h"

namespace {

namespace fs = std::filesystem;
using namespace tavlo;

// Threshold in megabytes that report compares each phase's peak against, with a strict less-than,
// to print "under 300 MB" or "OVER 300 MB".
constexpr double kLimitMb = 300;

// Rows are spread over the tables a busy shop fills most.
struct Shape {
    // Row counts per table; shapeFor makes the six add up to exactly the requested total.
    std::int64_t products, customers, sales, saleItems, movements, cash;
};

// Five tables take fixed fractions and cash entries take the remainder, so the truncated divisions
// are absorbed. For 1,000,000 rows that is 50,000 products, 10,000 customers, 200,000 sales,
// 500,000 sale items and 200,000 movements, leaving 40,000 cash entries.
Shape shapeFor(std::int64_t rows) {
    Shape s{};
    s.products = rows / 20;
    s.customers = rows / 100;
    s.sales = rows / 5;
    s.saleItems = rows / 2;
    s.movements = rows / 5;
    s.cash = rows - s.products - s.customers - s.sales - s.saleItems - s.movements;
    return s;
}

// Products and their price lots are emptied first so that the explicit ids starting at 1 meet no
// existing rows in those tables. The other tables are inserted into as they are.
void generate(Database& db, std::int64_t rows) {
    const Shape s = shapeFor(rows);
    db.exec("DELETE FROM product_price_lots; DELETE FROM products;");
    // Prepares one statement per table and reuses it for all n rows: reset, then bind values(i) at
    // the 1-based positions k + 1.
    const auto each = [&](const char* sql, std::int64_t n, const std::function<std::vector<Value>(std::int64_t)>& values) {
        Statement st(db, sql);
        for (std::int64_t i = 1; i <= n; ++i) {
            st.reset();
            const auto v = values(i);
            for (std::size_t k = 0; k < v.size(); ++k) st.bind(static_cast<int>(k + 1), v[k]);
            // An INSERT yields no result rows, so stepping until false just runs the statement to
            // completion.
            while (st.step()) {
            }
        }
    };
    // One fixed timestamp shared by every generated row.
    const std::string at = "2024-06-01T10:15:30.123";
    each("INSERT INTO products(id, name, sku, barcode, category, sale_price, cost_price, quantity, created_at, "
         "sync_uuid) VALUES (?, ?, ?, ?, 'مواد غذائية', ?, ?, ?, ?, ?)",
         s.products, [&](std::int64_t i) -> std::vector<Value> {
             // For i = 5 the barcode is "629" followed by "1000005" and the sale price is 6.25.
             // Prices cycle with i modulo 100 and 90, and the quantity with i modulo 500.
             return {i, "صنف تجريبي رقم " + std::to_string(i), "P-" + std::to_string(i), "629" + std::to_string(1000000 + i),
                     1.25 + double(i % 100), 0.75 + double(i % 90), double(i % 500), at,
                     "00000000-0000-4000-8000-" + std::to_string(100000000000 + i)};
         });
    each("INSERT INTO customers(id, name, phone, created_at, balance) VALUES (?, ?, ?, ?, ?)", s.customers,
         [&](std::int64_t i) -> std::vector<Value> {
             return {i, "زبون " + std::to_string(i), "70" + std::to_string(100000 + i), at, double(i % 50)};
         });
    each("INSERT INTO sales(id, invoice_no, customer_id, customer_name, total, paid, payment_method, created_at, "
         "cost_total, notes) VALUES (?, ?, ?, ?, ?, ?, 'نقدي', ?, ?, ?)",
         s.sales, [&](std::int64_t i) -> std::vector<Value> {
             // Only sales whose id is a multiple of 3 get a customer, wrapped into 1..customers (i
             // = 3 with 10,000 customers gives customer 4); the rest bind null. Only multiples of
             // 7 carry a note.
             return {i, std::to_string(i), i % 3 ? Value() : Value(1 + i % s.customers), "عميل نقدي", 25.5, 25.5, at, 15.0,
                     i % 7 ? Value() : Value("ملاحظة على الفاتورة")};
         });
    each("INSERT INTO sale_items(id, sale_id, product_id, product_name, quantity, price, total, cost_price, "
         "base_quantity) VALUES (?, ?, ?, ?, 2.0, 5.5, 11.0, 3.0, 2.0)",
         s.saleItems, [&](std::int64_t i) -> std::vector<Value> {
             // Sale and product ids wrap with 1 + i % count so they stay between 1 and the table's
             // size. The stored product name matches the generated name of that same product.
             return {i, 1 + i % s.sales, 1 + i % s.products, "صنف تجريبي رقم " + std::to_string(1 + i % s.products)};
         });
    each("INSERT INTO inventory_movements(id, product_id, movement_type, reference_type, reference_id, reference_no, "
         "quantity_out, balance_after, unit_cost, created_at) VALUES (?, ?, 'sale', 'sale', ?, ?, 2.0, 40.0, 3.0, ?)",
         s.movements, [&](std::int64_t i) -> std::vector<Value> {
             // Reference id and reference number point at the same wrapped sale id, one as a
             // number and one as text.
             return {i, 1 + i % s.products, 1 + i % s.sales, std::to_string(1 + i % s.sales), at};
         });
    each("INSERT INTO cash_entries(id, type, category, amount, description, reference, created_at) "
         "VALUES (?, 'قبض', 'مبيعات', 25.5, ?, ?, ?)",
         s.cash, [&](std::int64_t i) -> std::vector<Value> {
             return {i, "فاتورة بيع " + std::to_string(i), std::to_string(i), at};
         });
}

// The store of the given size, generated once and kept beside the program.
fs::path benchStore(std::int64_t rows) {
    // An empty executable folder falls back to the current directory for bench-data.
    fs::path base = platform::executableDir();
    if (base.empty()) base = fs::current_path();
    const fs::path dir = base / "bench-data" / ("backup-store-" + std::to_string(rows));
    // A present tavlo.db marks a finished store, which is reused as is.
    if (fs::exists(dir / "tavlo.db")) return dir;
    // The store is built under a ".partial" name and renamed only when complete. An interrupted
    // run therefore never leaves a folder holding tavlo.db, and its leftovers are removed here on
    // the next attempt.
    const fs::path partial = dir.string() + ".partial";
    fs::remove_all(partial);
    std::fprintf(stderr, "generating a store of %lld rows in %s ...\n", static_cast<long long>(rows), dir.c_str());
    {
        SystemClock clock;
        AppDatabase store(StoreLocation::exactly(partial), clock);
        Database& db = store.database();
        // Journaling and syncing are off for the bulk load; an interrupted load is thrown away by
        // the partial-folder scheme anyway.
        db.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;");
        // All inserts run in a single transaction.
        inTransaction(db, [&](Transaction&) { generate(db, rows); });
        // WAL mode is persistent in SQLite, so setting it before closing means the later openings
        // find the store in WAL mode.
        db.exec("PRAGMA journal_mode = WAL;");
    }
    // Renamed only after the block above has closed the database.
    fs::rename(partial, dir);
    return dir;
}

// ok stays false unless the child exited normally with status 0.
struct PhaseResult {
    bool ok = false;
    double seconds = 0;
    double peakMb = 0;
};

// Runs body in a child process; its peak resident set comes from the kernel.
PhaseResult inChild(const std::function<void()>& body) {
    // Flushes stdio buffers before forking so pending output is not written twice, once by each
    // process.
    std::fflush(nullptr);
    // The measured time includes the fork and the wait.
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) {
        int code = 0;
        try {
            body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "failed: %s\n", e.what());
            code = 1;
        }
        std::fflush(nullptr);
        // _exit ends the child without running inherited exit handlers or static destructors,
        // which is why output is flushed by hand first.
        _exit(code);
    }
    int status = 0;
    rusage usage{};
    // wait4 both reaps the child and fills usage with its own resource use, including the peak
    // resident set.
    wait4(pid, &status, 0, &usage);
    PhaseResult r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // A child killed by a signal also counts as failed.
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // For example, 204,800 kB becomes 200 MB.
    r.peakMb = double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    return r;
}

// The time ratio divides by the baseline's seconds, so the baseline's own row shows 1.00; a zero
// baseline prints 0.
void report(const char* phase, std::int64_t rows, const PhaseResult& r, double baselineSeconds) {
    std::printf("%-28s rows %9lld  peak RSS %7.1f MB  %7.2f s  %5.2f x baseline time  %s\n", phase,
                static_cast<long long>(rows), r.peakMb, r.seconds, baselineSeconds > 0 ? r.seconds / baselineSeconds : 0.0,
                !r.ok ? "FAILED" : r.peakMb < kLimitMb ? "under 300 MB" : "OVER 300 MB");
}

}  // namespace

int main(int argc, char** argv) {
    // --rows is read only when a value follows it; atoll gives 0 for text that is not a number.
    std::int64_t rows = 1000000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoll(argv[++i]);

    const fs::path source = benchStore(rows);
    // The store is kept across runs, while the work folder is unique per process id and recreated
    // empty.
    const fs::path work = fs::temp_directory_path() / ("tavlo-backup-bench-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    // Counted in the parent before any phase; this is the expected total that the baseline and
    // restore children check against.
    std::int64_t storeRows = 0;
    {
        SystemClock clock;
        AppDatabase store(StoreLocation::exactly(source), clock);
        for (const auto& t : BackupService::backupTables())
            storeRows += store.database().scalar("SELECT COUNT(*) FROM " + quoteIdentifier(t)).toInt();
    }

    // Baseline: every row of the backup tables read through SQLite, nothing written.
    const PhaseResult baseline = inChild([&] {
        SystemClock clock;
        AppDatabase store(StoreLocation::exactly(source), clock);
        Database& db = store.database();
        std::int64_t n = 0;
        for (const auto& t : BackupService::backupTables()) {
            Statement st(db, "SELECT * FROM " + quoteIdentifier(t));
            while (st.step()) n += st.row().size() > 0;
        }
        // n counts each row that has at least one column, so it should equal storeRows.
        if (n != storeRows) throw std::runtime_error("baseline read a different number of rows");
    });

    const fs::path output = work / "out";
    const PhaseResult backup = inChild([&] {
        SystemClock clock;
        AppDatabase store(StoreLocation::exactly(source), clock);
        // The backup is written into output, and the parent finds the file afterwards.
        BackupService(store, output).createBackup();
    });
    // file is left empty if nothing was written. If several entries exist, the one kept is the
    // last in directory order.
    fs::path file;
    if (fs::exists(output))
        for (const auto& e : fs::directory_iterator(output)) file = e.path();

    const PhaseResult restore = inChild([&] {
        SystemClock clock;
        // Restores into a separate, new store under the work folder, so the source store is only
        // read.
        AppDatabase store(StoreLocation::exactly(work / "restored"), clock);
        const RestoreSummary s = BackupService(store, output).restoreBackup(file);
        if (s.rows != storeRows) throw std::runtime_error("restore brought back a different number of rows");
    });

    // A file size of 0.0 is printed when no backup file was found.
    std::printf("store: %lld rows in the 29 backup tables; backup file %.1f MB\n", static_cast<long long>(storeRows),
                file.empty() ? 0.0 : double(fs::file_size(file)) / (1024.0 * 1024.0));
    report("Baseline_read_every_row", storeRows, baseline, baseline.seconds);
    report("createBackup", storeRows, backup, baseline.seconds);
    report("restoreBackup", storeRows, restore, baseline.seconds);
    // Only the work folder is removed; the generated source store stays for later runs.
    fs::remove_all(work);
    // Exits with 1 if any of the three phases failed, whatever the memory results.
    return baseline.ok && backup.ok && restore.ok ? 0 : 1;
}
