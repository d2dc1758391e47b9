#pragma once
// The read queries that screens and documents use. Each returns rows keyed by
// column name (the table's columns plus the computed ones named below), in a
// fixed order, paged where the list can grow without end. Search texts are
// always bound as parameters; a sort key only chooses among fixed ORDER BY
// texts.

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/value.h"

namespace tavlo {

class AppDatabase;
class Database;

// A product row with its open price tiers: groups of its lots with stock
// left, one per (retail_price, wholesale_price), oldest price first; each
// group has product_id, retail_price, wholesale_price and the summed
// quantity_remaining.
struct ProductListing {
    Row product;
    Rows priceLots;
};

// The product row's columns followed by "price_lots" (an array of objects).
Json toJson(const ProductListing& listing);
Json toJson(const std::vector<ProductListing>& listings);

struct ProductQuery {
    std::string query;                    // searched in name, barcode and category
    std::optional<std::string> category;  // exact category; none or empty: any
    std::string sortBy = "name";          // "name", "price", "stock", "newest"; other keys: name
    std::optional<std::int64_t> limit;    // none: all
    std::optional<std::int64_t> offset;   // none: 0
};

// Reads several statements from one consistent state of the store: holds the
// connection's mutex for its lifetime and, unless a transaction is already
// open, a read transaction, so no posting lands between two of the reads.
class ReadSnapshot {
public:
    explicit ReadSnapshot(Database& db);
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    Database& db_;
    std::unique_lock<std::recursive_mutex> lock_;
    bool began_ = false;
};

class Queries {
public:
    static constexpr std::int64_t kSalesPage = 60;
    static constexpr std::int64_t kPurchasesPage = 60;
    static constexpr std::int64_t kMovementsPage = 100;
    static constexpr std::int64_t kExpensesPage = 80;
    static constexpr std::int64_t kCashEntriesPage = 80;
    static constexpr std::int64_t kAuditLimit = 1000;

    explicit Queries(AppDatabase& store) : store_(store) {}

    // ---- catalogue and parties (queries_products.cpp, queries_parties.cpp) ----

    // Active products of the active warehouse, filtered, sorted and paged,
    // each with its price tiers. The tiers of all returned products are read
    // in one statement, whatever their number.
    std::vector<ProductListing> products(const ProductQuery& q = {});
    // Active customers / suppliers, searched in name and phone, by name.
    Rows customers(const std::string& query = {}, std::optional<std::int64_t> limit = {},
                   std::optional<std::int64_t> offset = {});
    Rows suppliers(const std::string& query = {}, std::optional<std::int64_t> limit = {},
                   std::optional<std::int64_t> offset = {});

    // ---- sales (queries_sales.cpp) ----

    // A page of 60 sales, newest first, with "outstanding"; a search text
    // that is not blank matches invoice_no, customer_name or created_at.
    Rows sales(std::int64_t offset, const std::string& search);
    std::optional<Row> saleById(std::int64_t saleId);
    Rows saleItems(std::int64_t saleId);  // storage order
    // The customer's sales that are not cancelled, newest first, with
    // "outstanding"; with unpaidOnly only those still owed (> 0.000001).
    Rows customerSales(std::int64_t customerId, bool unpaidOnly = false);

    // ---- purchases (queries_purchases.cpp) ----

    Rows purchases(std::int64_t offset);  // 60, newest first
    std::optional<Row> purchaseById(std::int64_t purchaseId);
    Rows purchaseItems(std::int64_t purchaseId);  // storage order
    // The purchase's lines with "returned_quantity" and "returnable_quantity".
    Rows purchaseReturnableItems(std::int64_t purchaseId);

    // ---- accounts, stock journal and cash (queries_ledgers.cpp) ----

    Rows customerLedger(std::int64_t customerId);  // newest first
    Rows supplierLedger(std::int64_t supplierId);  // newest first
    Rows inventoryMovements(std::int64_t offset);  // 100, newest first
    Rows expenses(std::int64_t offset);            // active, 80, newest expense_date first
    Rows cashEntries(std::int64_t offset);         // 80, newest first
    Rows cashClosings();                           // all, newest first

    // ---- audit (queries_audit.cpp) ----

    // The newest 1000 audit rows with "user_name": the user's display name,
    // or "النظام" when the row has no user or the user is gone.
    Rows auditLogs();

    // The LIKE pattern of a search text ("%" + text + "%"), or none when the
    // text is blank after trimming.
    static std::optional<std::string> searchPattern(const std::string& text);

    // A search condition: the SQL text and the parameters it binds.
    struct SearchCondition {
        std::string sql;
        std::vector<Value> params;
    };
    // "Any of the columns is LIKE the search pattern", or none when the text
    // is blank. Texts without LIKE's wildcards go through tavlo_contains,
    // which finds the same rows in one call per row. columns are fixed names
    // written in the code, never outside input.
    static std::optional<SearchCondition> searchCondition(const std::string& text,
                                                          std::initializer_list<const char*> columns);

private:
    Rows parties(const char* table, const std::string& query, std::optional<std::int64_t> limit,
                 std::optional<std::int64_t> offset);
    // A page of a table's rows (those passing `where`, which may be empty),
    // newest `timeColumn` first, then newest id; binds the limit and the
    // offset. All three names are fixed texts of the code.
    Rows newestFirstPage(const char* table, const char* where, const char* timeColumn, std::int64_t limit,
                         std::int64_t offset);

    AppDatabase& store_;
};

}  // namespace tavlo
