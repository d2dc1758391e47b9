/*
 * Builds the shared store in one constructor. It first posts parties, a purchase and two sales
 * through the business service, then adds the remaining rows with raw inserts, several of which
 * point back at rows made earlier in the same constructor, so the order of steps matters.
 * backupTablesOf reads each backup table in rowid order for comparisons, and the byte helpers read
 * and write picture and backup files exactly.
 */
#pragma once
// A store with rows in every one of the 29 backup tables, for the backup,
// restore, deletion and export tests. Postings go through BusinessService
// where it has them; the rest (returns, stocktakes, expenses, closings,
// users, sync bookkeeping) are plain inserts shaped like the real rows.

#include <fstream>
#include <string>

#include "store/backup.h"
#include "support/business_fixture.h"

namespace tavlo::test {

struct PopulatedStore : BusinessFixture {
    // Ids of the rows the constructor creates, kept for tests to refer to; pen and charger are
    // fixed ids of two seed products.
    std::int64_t customer = 0, supplier = 0, cashSale = 0, creditSale = 0, purchase = 0;
    std::int64_t pen = 2, charger = 3;  // seed products

    PopulatedStore() {
        customer = service.saveParty(Json{{"name", "ريم \"الزبونة\""}, {"phone", "70 123 456"}}, "customer", 1);
        supplier = service.saveParty(Json{{"name", "مورد الورق"}, {"notes", "سطر أول\nسطر ثانٍ, مع فاصلة"}}, "supplier", 1);
        // Buys 10 pens at 0.5 and 2 chargers at 6.5, lines worth 5 + 13 = 18; the purchase return
        // below points at one of these lines.
        purchase = service
                       .createPurchase(supplier,
                                       Json::array({Json{{"product_id", pen}, {"quantity", 10.0}, {"cost_price", 0.5}},
                                                    Json{{"product_id", charger}, {"quantity", 2.0}, {"cost_price", 6.5}}}),
                                       5.0, 1)["id"]
                       .get<std::int64_t>();
        // A cash sale of 3 pens for 3.75, that is 1.25 each, the same price the sale return below
        // refunds.
        cashSale = service
                       .saveSale(std::nullopt, "عميل نقدي", Json::array({Json{{"product_id", pen}, {"cart_quantity", 3.0}}}),
                                 "نقدي", "retail", 3.75, 1)["id"]
                       .get<std::int64_t>();
        // A credit sale of one charger with nothing paid, leaving an open amount that the payment
        // below partly covers.
        creditSale = service
                         .saveSale(customer, "ريم \"الزبونة\"",
                                   Json::array({Json{{"product_id", charger}, {"cart_quantity", 1.0}}}), "آجل", "retail", 0, 1,
                                   std::string("2025-04-01"))["id"]
                         .get<std::int64_t>();
        // A later payment of part of the credit sale, allocated to it.
        const std::string at = "2025-03-15T10:00:00.000";
        // Posts a customer payment crediting 5 and keeps the new ledger id, so the allocation row
        // can tie that payment to the credit sale.
        const auto ledgerId = service.post(
            [&](Posting& p) { return service._customerEntry(p.tx, customer, "payment", 0, "CP-1", 0, 5.0, at); });
        exec("INSERT INTO customer_payment_allocations(ledger_id, customer_id, sale_id, amount, created_at) VALUES (?, ?, ?, 5.0, ?)",
             {ledgerId, customer, creditSale, at});
        // The payment's cash row is inserted directly and shares the CP-1 reference with the
        // ledger entry.
        exec("INSERT INTO cash_entries(type, category, amount, description, reference, created_at) "
             "VALUES ('قبض', 'دفعة عميل', 5.0, 'دفعة', 'CP-1', ?)",
             {at});

        const Row saleItem = *db().queryRow("SELECT * FROM sale_items WHERE sale_id = ?", {cashSale});
        // Each header insert here is followed at once by its item insert, which takes the header
        // id from last_insert_rowid(); any other insert between the two would give the items a
        // different id.
        exec("INSERT INTO sale_returns(return_no, sale_id, customer_id, total, refund_amount, note, created_at, sync_uuid) "
             "VALUES ('R-1', ?, NULL, 1.25, 1.25, 'كسر', ?, 'a0000000-0000-4000-8000-000000000001')",
             {cashSale, at});
        exec("INSERT INTO sale_return_items(return_id, sale_item_id, product_id, product_name, quantity, price, cost_price, "
             "total) VALUES (last_insert_rowid(), ?, ?, ?, 1.0, 1.25, 0.55, 1.25)",
             {saleItem["id"], pen, saleItem["product_name"]});
        // Records the returned pen coming back into stock, with reference type sale_return, which
        // sales deletion removes.
        exec("INSERT INTO inventory_movements(product_id, movement_type, reference_type, reference_id, reference_no, "
             "quantity_in, balance_after, created_at) VALUES (?, 'sale_return', 'sale_return', 1, 'R-1', 1, 48, ?)",
             {pen, at});
        exec("INSERT INTO cash_entries(type, category, amount, description, reference, created_at) "
             "VALUES ('صرف', 'مرتجع مبيعات', 1.25, 'مرتجع', 'R-1', ?)",
             {at});

        // The purchase's first line by id, the line that the purchase return item points at.
        const Row purchaseItem = *db().queryRow("SELECT * FROM purchase_items WHERE purchase_id = ? ORDER BY id", {purchase});
        exec("INSERT INTO purchase_returns(return_no, purchase_id, supplier_id, total, refund_amount, created_at) "
             "VALUES ('PR-1', ?, ?, 1.0, 0, ?)",
             {purchase, supplier, at});
        exec("INSERT INTO purchase_return_items(purchase_return_id, purchase_item_id, product_id, product_name, quantity, "
             "cost_price, total) VALUES (last_insert_rowid(), ?, ?, 'قلم', 2.0, 0.5, 1.0)",
             {purchaseItem["id"], pen});
        exec("INSERT INTO supplier_ledger(supplier_id, entry_type, reference_type, reference_id, reference_no, debit, "
             "credit, balance_after, created_at) VALUES (?, 'purchase_return', 'purchase_return', 1, 'PR-1', 1.0, 0, 21.0, ?)",
             {supplier, at});

        // A confirmed stocktake with one item for product 1, counted one short of its system
        // quantity: 19 − 20 = −1.
        exec("INSERT INTO stocktakes(stocktake_no, status, note, created_at, confirmed_at, user_id) "
             "VALUES ('ST-1', 'confirmed', NULL, ?, ?, 1)",
             {at, at});
        exec("INSERT INTO stocktake_items(stocktake_id, product_id, system_quantity, counted_quantity, difference, unit_cost) "
             "VALUES (last_insert_rowid(), 1, 20.0, 19.0, -1.0, 2.2)");
        exec("INSERT INTO expenses(category, amount, note, expense_date, created_at) VALUES ('إيجار', 300.0, 'آذار', ?, ?)",
             {at.substr(0, 10), at});
        // The expense's cash row plus one manual deposit and one manual withdrawal, the rows that
        // the expenses and cash section deletions remove.
        exec("INSERT INTO cash_entries(type, category, amount, description, reference, created_at) "
             "VALUES ('صرف', 'مصروفات', 300.0, 'إيجار', 'EXP-1', ?), ('قبض', 'إيداع يدوي', 50.0, NULL, NULL, ?), "
             "('صرف', 'سحب يدوي', 20.0, 'سحب', NULL, ?)",
             {at, at, at});
        exec("INSERT INTO cash_closings(business_date, expected_amount, counted_amount, difference, note, user_id, created_at) "
             "VALUES ('2025-03-15', 100.0, 99.5, -0.5, 'عجز بسيط', 1, ?)",
             {at});
        exec("INSERT INTO users(username, display_name, pin_hash, role, permissions_json, created_at) "
             "VALUES ('admin', 'المدير', '120000:c2FsdHNhbHRzYWx0c2FsdA==:a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2U=', "
             "'admin', '[\"returns\",\"edit_invoice\"]', ?)",
             {at});
        exec("INSERT INTO sync_metadata(key, value, updated_at) VALUES ('pull_cursor', '42', '2025-03-15T08:00:00.000Z')");
        // Values that test the writer: control characters, a backslash, text
        // beyond the Basic Multilingual Plane, a large integer.
        exec("INSERT INTO settings(key, value) VALUES ('receipt_footer', ?), ('big_number', ?)",
             {std::string("شكراً لزيارتكم\t\\ \x01 😀"), std::string("9007199254740993")});
        // Product 1 gets a null sku and a low_stock value too large for 32 bits, so the writer
        // must handle nulls and 64-bit integers.
        exec("UPDATE products SET sku = NULL, low_stock = 12345678901 WHERE id = 1");
    }

    // Runs one statement on the fixture's database, binding params in order.
    void exec(const std::string& sql, const std::vector<Value>& params = {}) { db().execute(sql, params); }

    std::vector<std::pair<std::string, Rows>> tables();

    // Gives a product a picture file with these bytes.
    std::filesystem::path givePicture(std::int64_t productId, const std::string& bytes, const std::string& name) {
        // The file goes into the fixture's own temporary folder, and the product's image_path is
        // set to its full path.
        const auto file = dir.path() / name;
        std::ofstream(file, std::ios::binary) << bytes;
        exec("UPDATE products SET image_path = ? WHERE id = ?", {file.string(), productId});
        return file;
    }
};

// Every row of each backup table, in storage order.
inline std::vector<std::pair<std::string, Rows>> backupTablesOf(Database& db) {
    std::vector<std::pair<std::string, Rows>> out;
    for (const auto& t : BackupService::backupTables())
        out.emplace_back(t, db.query("SELECT * FROM " + quoteIdentifier(t) + " ORDER BY rowid"));
    return out;
}

inline std::vector<std::pair<std::string, Rows>> PopulatedStore::tables() { return backupTablesOf(db()); }

inline std::string readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Reads the whole file as raw bytes, with no newline translation.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    // Truncates any existing file, then writes the bytes in binary mode.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace tavlo::test
