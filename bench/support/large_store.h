/*
 * Builds, once, a large reproducible store for query and report benchmarks and returns its folder.
 * largeStore reuses bench-data/large-store-v1 when its tavlo.db exists; otherwise it fills a
 * .partial folder inside one transaction with journaling off and renames it into place when done.
 * detail::generate draws every value from one Sequence in a fixed order, writes rows through
 * Inserter objects that each rebind one prepared statement, and keeps ProductInfo copies and
 * running customer and supplier balances in memory so it never reads the database back. Those
 * balances are written to the customer and supplier rows in a final UPDATE pass.
 */
#pragma once
// A large store for the query and report benchmarks: 50,000 active products
// with their price lots, 5,000 customers, 300,000 sales with 1,200,000 lines
// over two years (2023 and 2024) with their cash receipts, ledger rows, stock
// movements and audit rows, plus payments with allocations, sale returns,
// purchases with their lines and returns, expenses and daily cash closings.
//
// The file is generated once, with prepared statements inside one
// transaction, and kept under the build folder (beside the benchmark
// program, in bench-data/) for later runs. Everything is drawn from a fixed
// pseudo-random sequence, so every generation gives the same store.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "store/app_database.h"
#include "store/database.h"
#include "util/clock.h"

namespace tavlo::bench {

// The defaults give 300,000 sales times 4 lines, the 1,200,000 lines named above; every generated
// timestamp falls within days * 86400 seconds of 2023-01-01.
struct LargeStoreSize {
    int products = 50000;
    int customers = 5000;
    int suppliers = 200;
    int sales = 300000;
    int linesPerSale = 4;
    int purchases = 5000;
    int linesPerPurchase = 5;
    int expenses = 5000;
    int days = 731;  // 2023-01-01 to 2024-12-31
};

namespace detail {

// A fixed pseudo-random sequence (64-bit linear congruential, high bits).
struct Sequence {
    // Fixed starting state: every call of generate starts the sequence from the same point, so
    // each generation yields the same store.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint32_t next() {
        // Unsigned arithmetic wraps modulo 2^64; shifting by 33 keeps the top 31 bits, so next()
        // never exceeds 2^31 - 1.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    }
    // n must be positive; the remainder runs 0 to n - 1, so below(30) indexes a 30-entry table.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
    double money(double low, double high) {
        // The result lies in [low, high) on a grid of (high - low) / 10000; money(0.5, 100) with a
        // draw ending in 5000 gives 0.5 + 99.5 * 0.5 = 50.25.
        return low + (high - low) * (next() % 10000) / 10000.0;
    }
};

// Local ISO text of a moment given as seconds (and milliseconds) after
// 2023-01-01T00:00:00.
inline std::string isoAt(std::int64_t seconds, int millis) {
    // 2023-01-01T00:00:00 UTC; the text is written through gmtime, so it reads
    // the same calendar moment whatever the machine's time zone.
    static const std::int64_t epoch2023 = 1672531200;
    // For example seconds 86400 with millis 7 becomes 2023-01-02T00:00:00.007; millis must be 0 to
    // 999 to stay three digits.
    const std::time_t t = static_cast<std::time_t>(epoch2023 + seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buf;
}

// A UUID-shaped identity from a counter: unique, cheap, well-formed.
inline std::string uuidFor(std::uint64_t kind, std::uint64_t n) {
    char buf[40];
    // Fields are the low 32 bits of n, the low 16 bits of kind, bits 32 to 43 of n after a fixed
    // 4, bits 16 to 27 of kind after a fixed 8, and 48 bits of n times a constant. Since the first
    // four fields carry n and kind whole, distinct pairs with n below 2^44 and kind below 2^28
    // never collide; uuidFor(10, 5) starts 00000005-000a-4000-8000-.
    std::snprintf(buf, sizeof buf, "%08llx-%04llx-4%03llx-8%03llx-%012llx", static_cast<unsigned long long>(n & 0xffffffff),
                  static_cast<unsigned long long>(kind & 0xffff), static_cast<unsigned long long>((n >> 32) & 0xfff),
                  static_cast<unsigned long long>(kind >> 16 & 0xfff), static_cast<unsigned long long>(n * 2654435761ull & 0xffffffffffffull));
    return buf;
}

// One prepared INSERT, rebound for every row.
class Inserter {
public:
    // Prepares the statement once; only a reference to the Database is kept, so the Database must
    // outlive the Inserter.
    Inserter(Database& db, const std::string& sql) : db_(db), st_(db, sql) {}
    // Binds the values to placeholders 1, 2, ... in order, steps until the statement reports no
    // more rows, and returns the new row's id, which callers keep to link child rows.
    std::int64_t operator()(const std::vector<Value>& values) {
        st_.reset();
        for (std::size_t i = 0; i < values.size(); ++i) st_.bind(static_cast<int>(i + 1), values[i]);
        while (st_.step()) {
        }
        return db_.lastInsertId();
    }

private:
    Database& db_;
    Statement st_;
};

// In-memory copy of each product so sales and purchases can price their lines without querying;
// the vector index is the 0-based draw, id is the database row id.
struct ProductInfo {
    std::int64_t id;
    std::string name;
    double price, cost;
};

inline void generate(Database& db, const LargeStoreSize& size) {
    Sequence rnd;
    // 731 days give 63,158,400 seconds; sale, purchase and expense times are spread evenly across
    // this span.
    const std::int64_t span = std::int64_t(size.days) * 86400;
    // Clears these two tables so the product inserts start from an empty set; lots are deleted
    // first since they refer to products.
    db.exec("DELETE FROM product_price_lots; DELETE FROM products;");

    static const char* nouns[] = {"قلم", "دفتر", "ممحاة", "مسطرة", "حقيبة", "شاحن", "كابل", "سماعة", "كوب", "صابون",
                                  "شامبو", "معجون", "أرز", "سكر", "شاي", "قهوة", "زيت", "عصير", "ماء", "بسكويت",
                                  "شوكولا", "حليب", "جبنة", "لبن", "خبز", "مناديل", "مصباح", "بطارية", "لاصق", "مقص"};
    static const char* words[] = {"أزرق", "أحمر", "كبير", "صغير", "ممتاز", "اقتصادي", "عائلي", "فاخر", "خفيف", "طبيعي",
                                  "مستورد", "محلي", "جديد", "أصلي", "مميز", "سريع"};
    static const char* categories[] = {"قرطاسية", "إلكترونيات", "منظفات", "مواد غذائية", "مشروبات", "ألبان",
                                       "أدوات منزلية", "عناية شخصية", "ألعاب", "عام"};

    // Products and their lots.
    std::vector<ProductInfo> products;
    products.reserve(size.products);
    {
        Inserter product(db,
                         "INSERT INTO products(name, sku, barcode, category, sale_price, cost_price, quantity, low_stock, "
                         "unit, active, created_at, wholesale_price, warehouse_id, sync_uuid, sync_version, sync_state) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, 5, 'قطعة', 1, ?, ?, 1, ?, 1, 'synced')");
        Inserter lot(db,
                     "INSERT INTO product_price_lots(product_id, retail_price, wholesale_price, quantity_remaining, "
                     "created_at) VALUES (?, ?, ?, ?, ?)");
        for (int p = 0; p < size.products; ++p) {
            // Names end in 100 + p, so they stay unique even when the noun and word draws repeat.
            const std::string name = std::string(nouns[rnd.below(30)]) + " " + words[rnd.below(16)] + " " +
                                     std::to_string(100 + p);
            const double price = rnd.money(0.5, 100);
            // Cost is fixed at 65% of price, so every sale line carries the same margin.
            const double cost = price * 0.65;
            char barcode[20];
            // p * 7 keeps barcodes distinct: p = 0 gives 6290001000000 and p = 49,999 gives
            // 6290001349993.
            std::snprintf(barcode, sizeof barcode, "629%010d", 1000000 + p * 7);
            char sku[16];
            std::snprintf(sku, sizeof sku, "P-%05d", p + 1);
            const double quantity = rnd.below(200);
            // Creation time falls within the first 30 days of 2023.
            const std::string at = isoAt(rnd.below(86400 * 30), 0);
            const std::int64_t id =
                product({name, sku, barcode, categories[rnd.below(10)], price, cost, quantity, at, price * 0.9, uuidFor(1, p)});
            // One to three lots per product; with three lots (p = 2) retail is 0.9, 0.95 and 1.0
            // times price, the last lot always at full price.
            const int lots = 1 + p % 3;
            for (int l = 0; l < lots; ++l) {
                // Every fifth product has its first lot empty; for p = 0, which has a single lot,
                // that leaves its only lot at zero.
                const bool soldOut = p % 5 == 0 && l == 0;
                const double retail = l == lots - 1 ? price : price * (0.9 + 0.05 * l);
                // Other lots hold quantity / lots + 1 each, so quantity 90 over 3 lots gives 31
                // per lot.
                lot({id, retail, retail * 0.9, soldOut ? 0.0 : quantity / lots + 1, at});
            }
            // Pushed in insert order, so products[i] matches the i-th product inserted.
            products.push_back({id, name, price, cost});
        }
    }

    // Parties.
    {
        Inserter customer(db, "INSERT INTO customers(name, phone, created_at, active, balance, sync_uuid, sync_state) "
                              "VALUES (?, ?, '2023-01-01T08:00:00.000', 1, 0, ?, 'synced')");
        for (int c = 0; c < size.customers; ++c)
            customer({"زبون " + std::to_string(c + 1), "70" + std::to_string(100000 + c), uuidFor(2, c)});
        Inserter supplier(db, "INSERT INTO suppliers(name, phone, balance, active, created_at, sync_uuid, sync_state) "
                              "VALUES (?, ?, 0, 1, '2023-01-01T08:00:00.000', ?, 'synced')");
        for (int s = 0; s < size.suppliers; ++s)
            supplier({"مورد " + std::to_string(s + 1), "03" + std::to_string(100000 + s), uuidFor(3, s)});
        db.exec(
            "INSERT INTO users(username, display_name, pin_hash, role, permissions_json, active, created_at) VALUES "
            "('admin', 'المدير', 'x', 'admin', '[]', 1, '2023-01-01T08:00:00.000'), "
            "('cashier', 'الكاشير', 'x', 'cashier', '[\"returns\"]', 1, '2023-01-01T08:00:00.000')");
    }

    Inserter sale(db,
                  "INSERT INTO sales(invoice_no, customer_id, customer_name, total, paid, payment_method, created_at, "
                  "status, price_mode, cost_total, updated_at, version, due_date, sync_uuid, sync_version, sync_state) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, 'completed', 'retail', ?, ?, 1, ?, ?, 1, 'pending')");
    Inserter saleItem(db,
                      "INSERT INTO sale_items(sale_id, product_id, product_name, quantity, price, total, cost_price, "
                      "conversion_factor, base_quantity, sync_uuid, sync_version, sync_state) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?, 1, 'pending')");
    Inserter movement(db,
                      "INSERT INTO inventory_movements(product_id, movement_type, reference_type, reference_id, "
                      "reference_no, quantity_in, quantity_out, balance_after, unit_cost, user_id, created_at, "
                      "warehouse_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 2, ?, 1)");
    Inserter cash(db, "INSERT INTO cash_entries(type, category, amount, description, reference, created_at) "
                      "VALUES (?, ?, ?, ?, ?, ?)");
    Inserter customerLedger(db,
                            "INSERT INTO customer_ledger(customer_id, entry_type, reference_type, reference_id, "
                            "reference_no, debit, credit, balance_after, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    Inserter allocation(db, "INSERT INTO customer_payment_allocations(ledger_id, customer_id, sale_id, amount, "
                            "created_at) VALUES (?, ?, ?, ?, ?)");
    Inserter audit(db, "INSERT INTO audit_log(user_id, action, entity_type, entity_id, reference, new_values, "
                       "created_at) VALUES (2, ?, ?, ?, ?, ?, ?)");
    Inserter saleReturn(db, "INSERT INTO sale_returns(return_no, sale_id, customer_id, total, refund_amount, "
                            "created_at, sync_uuid, sync_state) VALUES (?, ?, ?, ?, ?, ?, ?, 'pending')");
    Inserter saleReturnItem(db,
                            "INSERT INTO sale_return_items(return_id, sale_item_id, product_id, product_name, quantity, "
                            "price, cost_price, total, sync_uuid, sync_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
                            "'pending')");

    // Indexed by customer id 1 to customers, slot 0 unused; it accumulates each credit sale's
    // unpaid part minus payments and returns.
    std::vector<double> balance(size.customers + 1, 0.0);
    // Counts sale lines across all sales so each line's uuid is distinct.
    std::uint64_t itemSeq = 0;
    int returns = 0;
    for (int s = 0; s < size.sales; ++s) {
        // Sales are spread evenly: s = 150,000 gives second 31,579,200, which is 365.5 days, so at
        // reads 2024-01-01T12:00:00.000 with millis s % 1000 = 0.
        const std::int64_t second = span * s / size.sales;
        const std::string at = isoAt(second, s % 1000);
        const std::string no = std::to_string(s + 1);
        // Three sales in ten (s % 10 of 0, 1 or 2) are on credit; only those draw a customer, so
        // this choice shifts every later draw.
        const bool credit = s % 10 < 3;
        const std::int64_t customerId = credit ? 1 + rnd.below(size.customers) : 0;
        struct Line {
            int product;
            double quantity;
        };
        std::vector<Line> lines;
        double total = 0, cost = 0;
        for (int l = 0; l < size.linesPerSale; ++l) {
            // Draws a product index, then a quantity of 1 to 5.
            Line line{rnd.below(size.products), double(1 + rnd.below(5))};
            total += line.quantity * products[line.product].price;
            cost += line.quantity * products[line.product].cost;
            lines.push_back(line);
        }
        // Cash sales are paid in full; credit sales pay nothing when s is odd and half when it is
        // even, so s = 2 pays total / 2.
        const double paid = credit ? (s % 2 ? 0.0 : total / 2) : total;
        // Cash sales bind a NULL customer and due date; credit sales take the sale's own date, the
        // first 10 characters of at, as due date.
        const std::int64_t saleId =
            sale({no, credit ? Value(customerId) : Value(), credit ? "زبون " + std::to_string(customerId) : "عميل نقدي",
                  total, paid, credit ? "آجل" : "نقدي", at, cost, at, credit ? Value(at.substr(0, 10)) : Value(),
                  uuidFor(10, s)});
        std::int64_t firstItem = 0;
        for (const auto& line : lines) {
            const auto& p = products[line.product];
            const std::int64_t itemId = saleItem({saleId, products[line.product].id, p.name, line.quantity, p.price,
                                                  line.quantity * p.price, p.cost, line.quantity, uuidFor(11, itemSeq++)});
            // Remembers the first line's id, which a return on this sale points back to.
            if (!firstItem) firstItem = itemId;
            // balance_after is a fixed 50, not a running stock figure.
            movement({products[line.product].id, "sale", "sale", saleId, no, 0.0, line.quantity, 50.0, p.cost, at});
        }
        // Credit sales with nothing paid write no cash receipt.
        if (paid > 0) cash({"قبض", "مبيعات", paid, "فاتورة بيع " + no, no, at});
        if (credit) {
            balance[customerId] += total - paid;
            // The ledger row debits the total and credits the amount paid; balance_after is the
            // customer's running balance.
            customerLedger({customerId, "sale", "sale", saleId, no, total, paid, balance[customerId], at});
            // Every third credit sale is later settled in part by a payment.
            if (s % 3 == 0) {
                // Three days after the sale, capped at span - 1 so it stays within the generated
                // period.
                const std::string payAt = isoAt(std::min(span - 1, second + 86400 * 3), 500);
                // Half of what is still owed: for s = 0 with total 40, paid 20 leaves 20 owing,
                // the payment is 10 and the balance falls to 10.
                const double amount = (total - paid) / 2;
                balance[customerId] -= amount;
                // Offset by s, so each payment reference is distinct.
                const std::string ref = "CP-" + std::to_string(1700000000000LL + s);
                // reference_id is 0; the payment is tied to its sale through the allocation row
                // instead.
                const std::int64_t ledgerId =
                    customerLedger({customerId, "payment", "payment", 0, ref, 0.0, amount, balance[customerId], payAt});
                allocation({ledgerId, customerId, saleId, amount, payAt});
                cash({"قبض", "دفعة عميل", amount, "دفعة من عميل", ref, payAt});
                audit({"customer_payment", "customer", customerId, ref, "{}", payAt});
            }
        }
        // std::to_string prints the total with six decimals.
        audit({"create_sale", "sale", saleId, no, "{\"total\":" + std::to_string(total) + "}", at});
        // One sale in a hundred has its first line partly returned a day later.
        if (s % 100 == 50) {
            const auto& p = products[lines[0].product];
            // One day after the sale, capped at span - 1.
            const std::string retAt = isoAt(std::min(span - 1, second + 86400), 250);
            // Numbered by a running count of returns, 3,000 in all with the default 300,000 sales.
            const std::string retNo = "R-" + std::to_string(1700000000000LL + returns++);
            const double value = p.price;
            // One unit at the line's price comes back; credit sales get no refund and lower the
            // ledger balance instead, while cash sales are paid back through a cash payout.
            const std::int64_t retId =
                saleReturn({retNo, saleId, credit ? Value(customerId) : Value(), value, credit ? 0.0 : value, retAt,
                            uuidFor(12, s)});
            saleReturnItem({retId, firstItem, products[lines[0].product].id, p.name, 1.0, p.price, p.cost, p.price, uuidFor(13, s)});
            movement({products[lines[0].product].id, "sale_return", "sale_return", retId, retNo, 1.0, 0.0, 50.0, p.cost, retAt});
            if (credit) {
                balance[customerId] -= value;
                customerLedger({customerId, "sale_return", "sale_return", retId, retNo, 0.0, value, balance[customerId], retAt});
            } else {
                cash({"صرف", "مرتجع مبيعات", value, "مرتجع " + retNo, retNo, retAt});
            }
            audit({"return_sale", "sale_return", retId, retNo, "{}", retAt});
        }
    }
    {
        // Writes balance[c] to row id c, so the customer inserts must have produced ids 1 to
        // customers.
        Statement setBalance(db, "UPDATE customers SET balance = ? WHERE id = ?");
        for (int c = 1; c <= size.customers; ++c) {
            setBalance.reset();
            setBalance.bind(1, balance[c]).bind(2, c);
            setBalance.step();
        }
    }

    // Purchases, their lines, supplier accounts and a few returns.
    {
        Inserter purchase(db, "INSERT INTO purchases(invoice_no, supplier_id, supplier_name, total, paid, "
                              "payment_method, status, created_at, sync_uuid, sync_state) "
                              "VALUES (?, ?, ?, ?, ?, 'نقدي', 'completed', ?, ?, 'pending')");
        Inserter purchaseItem(db, "INSERT INTO purchase_items(purchase_id, product_id, product_name, quantity, "
                                  "cost_price, total, conversion_factor, base_quantity, sale_price, wholesale_price, "
                                  "sync_uuid, sync_state) VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?, 'pending')");
        Inserter supplierLedger(db, "INSERT INTO supplier_ledger(supplier_id, entry_type, reference_type, reference_id, "
                                    "reference_no, debit, credit, balance_after, created_at) "
                                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        Inserter purchaseReturn(db, "INSERT INTO purchase_returns(return_no, purchase_id, supplier_id, total, "
                                    "refund_amount, created_at, sync_uuid, sync_state) "
                                    "VALUES (?, ?, ?, ?, 0, ?, ?, 'pending')");
        Inserter purchaseReturnItem(db, "INSERT INTO purchase_return_items(purchase_return_id, purchase_item_id, "
                                        "product_id, product_name, quantity, cost_price, total, sync_uuid, sync_state) "
                                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'pending')");
        // Indexed by supplier id 1 to suppliers, slot 0 unused.
        std::vector<double> owed(size.suppliers + 1, 0.0);
        std::uint64_t purchaseItemSeq = 0;
        Statement setOwed(db, "UPDATE suppliers SET balance = ? WHERE id = ?");
        for (int n = 0; n < size.purchases; ++n) {
            // One hour past each evenly spaced point; n = 0 gives 2023-01-01T01:00:00.100.
            const std::string at = isoAt(span * n / size.purchases + 3600, 100);
            const std::string no = std::to_string(n + 1);
            const int supplierId = 1 + rnd.below(size.suppliers);
            double total = 0;
            std::vector<std::pair<int, double>> lines;
            for (int l = 0; l < size.linesPerPurchase; ++l) {
                // Each line takes 10 to 59 units, valued at cost.
                lines.emplace_back(rnd.below(size.products), double(10 + rnd.below(50)));
                total += lines.back().second * products[lines.back().first].cost;
            }
            // Every fourth purchase (n % 4 == 0) is half paid; the rest are paid in full.
            const double paid = n % 4 ? total : total / 2;
            const std::int64_t id =
                purchase({no, supplierId, "مورد " + std::to_string(supplierId), total, paid, at, uuidFor(20, n)});
            std::int64_t firstItem = 0;
            for (const auto& [p, q] : lines) {
                const auto& info = products[p];
                const std::int64_t item = purchaseItem({id, info.id, info.name, q, info.cost, q * info.cost, q, info.price,
                                                        info.price * 0.9, uuidFor(21, purchaseItemSeq++)});
                if (!firstItem) firstItem = item;
                movement({info.id, "purchase", "purchase", id, no, q, 0.0, 100.0, info.cost, at});
            }
            owed[supplierId] += total - paid;
            // Debits what was paid and credits the total, so owed grows by the unpaid part.
            supplierLedger({supplierId, "purchase", "purchase", id, no, paid, total, owed[supplierId], at});
            cash({"صرف", "مشتريات", paid, "فاتورة شراء " + no, no, at});
            audit({"create_purchase", "purchase", id, no, "{}", at});
            // One purchase in fifty returns two units of its first line at cost, at the same
            // moment and with no refund, lowering what is owed; 100 returns with the default 5,000
            // purchases.
            if (n % 50 == 25) {
                const auto& info = products[lines[0].first];
                const std::string retNo = "PR-" + std::to_string(1700000000000LL + n);
                const std::int64_t ret = purchaseReturn({retNo, id, supplierId, 2 * info.cost, at, uuidFor(22, n)});
                purchaseReturnItem({ret, firstItem, info.id, info.name, 2.0, info.cost, 2 * info.cost,
                                    uuidFor(23, n)});
                owed[supplierId] -= 2 * info.cost;
                supplierLedger({supplierId, "purchase_return", "purchase_return", ret, retNo, 2 * info.cost, 0.0,
                                owed[supplierId], at});
            }
        }
        // Same pattern as the customers: owed[s] is written to supplier row id s.
        for (int s = 1; s <= size.suppliers; ++s) {
            setOwed.reset();
            setOwed.bind(1, owed[s]).bind(2, s);
            setOwed.step();
        }
    }

    // Expenses (a few cancelled) and one cash closing a day.
    {
        Inserter expense(db, "INSERT INTO expenses(category, amount, payment_source, note, expense_date, active, "
                             "created_at, sync_uuid, sync_state) VALUES (?, ?, 'cash', ?, ?, ?, ?, ?, 'pending')");
        static const char* kinds[] = {"إيجار", "كهرباء", "رواتب", "نقل", "أخرى"};
        for (int e = 0; e < size.expenses; ++e) {
            // Two hours past each evenly spaced point.
            const std::string at = isoAt(span * e / size.expenses + 7200, 0);
            const double amount = rnd.money(5, 500);
            // Every 40th expense (e = 0, 40, ...) is inserted inactive and gets no cash row.
            const bool active = e % 40 != 0;
            // The expense goes in before its cash row because the cash reference is built from the
            // new row's id.
            const std::int64_t id = expense({kinds[e % 5], amount, "", at, active ? 1 : 0, at, uuidFor(30, e)});
            if (active) cash({"صرف", "مصروفات", amount, kinds[e % 5], "EXP-" + std::to_string(id), at});
        }
        Inserter closing(db, "INSERT INTO cash_closings(business_date, expected_amount, counted_amount, difference, "
                             "user_id, created_at) VALUES (?, 1000, 1000, 0, 1, ?)");
        for (int d = 0; d < size.days; ++d) {
            // 22:00 each day; d = 0 gives business date 2023-01-01 and d = 730 gives 2024-12-31,
            // since 2024 has 366 days.
            const std::string at = isoAt(std::int64_t(d) * 86400 + 22 * 3600, 0);
            closing({at.substr(0, 10), at});
        }
    }
}

}  // namespace detail

// The folder holding the large store's tavlo.db, generated on first use.
inline std::filesystem::path largeStore(const LargeStoreSize& size = {}) {
    namespace fs = std::filesystem;
    // Falls back to the working folder when the executable's folder comes back empty.
    fs::path base = platform::executableDir();
    if (base.empty()) base = fs::current_path();
    const fs::path dir = base / "bench-data" / "large-store-v1";
    // Only the file's presence is checked, so the size argument takes effect only when the store
    // is first built.
    if (fs::exists(dir / "tavlo.db")) return dir;

    const fs::path partial = base / "bench-data" / "large-store-v1.partial";
    // Clears anything left by an interrupted generation.
    fs::remove_all(partial);
    std::fprintf(stderr, "generating the large store in %s ...\n", dir.string().c_str());
    const auto started = std::chrono::steady_clock::now();
    {
        SystemClock clock;
        // The enclosing scope ends before the rename, so this store is closed before its folder is
        // moved.
        AppDatabase store(StoreLocation::exactly(partial), clock);
        Database& db = store.database();
        // A throw-away file being filled: no journal needed while it is made.
        db.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;");
        inTransaction(db, [&](Transaction&) { detail::generate(db, size); });
        // Sets WAL mode before the store closes, so later opens find the file already in that
        // mode.
        db.exec("PRAGMA journal_mode = WAL;");
    }
    // Renamed only after generation has finished and the store is closed, so the final folder
    // never holds a half-built file.
    fs::rename(partial, dir);
    std::fprintf(stderr, "generated in %.1f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return dir;
}

}  // namespace tavlo::bench
