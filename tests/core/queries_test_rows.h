/*
 * Test helpers that insert rows directly through one parameterized INSERT builder, so read queries
 * can be checked without running the postings. QueryFixture extends StoreFixture and, in its
 * constructor, empties the product and price-lot tables and resets their id sequences, so the
 * first product a test writes gets id 1. The sale helper sums its lines, then writes the sale, its
 * items, a receipt when something was paid and, for a customer, a ledger row before moving the
 * customer's balance. The return helpers read back the original item rows by id and price the
 * returned quantities from them, so those items must already exist.
 */
#pragma once
// Rows written straight into a test store, shaped as the postings write them
// (a sale with its lines, cash receipt and ledger row; a return with its
// lines; a payment with its allocations), for the tests of the read queries
// and reports. Each helper returns the new row's id.

#include <string>
#include <utility>
#include <vector>

#include "store/database.h"
#include "support/store_fixture.h"

namespace tavlo::test {

using Columns = std::vector<std::pair<std::string, Value>>;

// INSERT INTO table(columns) VALUES (...) with every value bound.
inline std::int64_t insertRow(Database& db, const std::string& table, const Columns& columns) {
    // Column names and ? marks are joined with commas; e.g. {{"a", 1}, {"b", 2}} gives INSERT INTO
    // t(a, b) VALUES (?, ?) with 1 and 2 bound. Only values are bound: table and column names go
    // into the text as given.
    std::string names, marks;
    std::vector<Value> values;
    for (const auto& [name, value] : columns) {
        names += (names.empty() ? "" : ", ") + name;
        marks += marks.empty() ? "?" : ", ?";
        values.push_back(value);
    }
    db.execute("INSERT INTO " + table + "(" + names + ") VALUES (" + marks + ")", values);
    // Returns the rowid the connection last inserted, which is the new row's id.
    return db.lastInsertId();
}

// A store without the three sample products, so that lists hold only what a
// test writes.
struct QueryFixture : StoreFixture {
    QueryFixture() {
        // Lots are deleted before products; clearing sqlite_sequence restarts AUTOINCREMENT for
        // both tables, which tests relying on product id 1 need.
        db().exec(
            "DELETE FROM product_price_lots; DELETE FROM products; "
            "DELETE FROM sqlite_sequence WHERE name IN ('products', 'product_price_lots');");
        // Puts '0' in the opening_balance setting for every test.
        db().exec("UPDATE settings SET value = '0' WHERE key = 'opening_balance'");
    }

    // Every product gets the same fixed created_at; extra columns such as barcode, category,
    // active or warehouse_id are appended after name.
    std::int64_t product(const std::string& name, Columns extra = {}) {
        Columns c{{"name", name}, {"created_at", "2025-01-01T08:00:00.000"}};
        c.insert(c.end(), extra.begin(), extra.end());
        return insertRow(db(), "products", c);
    }

    // All lots share one created_at, so among a product's lots only the id tells the older from
    // the newer.
    std::int64_t lot(std::int64_t productId, double retail, double wholesale, double remaining) {
        return insertRow(db(), "product_price_lots",
                         {{"product_id", productId},
                          {"retail_price", retail},
                          {"wholesale_price", wholesale},
                          {"quantity_remaining", remaining},
                          {"created_at", "2025-01-01T08:00:00.000"}});
    }

    // Balance and active are stored as given, with active defaulting to 1.
    std::int64_t customer(const std::string& name, double balance = 0, int active = 1) {
        return insertRow(db(), "customers",
                         {{"name", name}, {"balance", balance}, {"active", active}, {"created_at", "2025-01-01T08:00:00.000"}});
    }

    // Same shape as customer, for the suppliers table.
    std::int64_t supplier(const std::string& name, double balance = 0, int active = 1) {
        return insertRow(db(), "suppliers",
                         {{"name", name}, {"balance", balance}, {"active", active}, {"created_at", "2025-01-01T08:00:00.000"}});
    }

    // One sale line; sale derives the line and sale totals from its quantity, price and unit cost.
    struct Line {
        std::int64_t productId;
        std::string productName;
        double quantity;
        double price;
        double cost;  // per unit sold
    };

    // A completed sale with its lines; the cash received as a receipt; for a
    // customer, the "sale" ledger row (debit total, credit paid).
    std::int64_t sale(const std::string& invoiceNo, const std::string& createdAt, const std::vector<Line>& lines,
                      double paid, std::optional<std::int64_t> customerId = std::nullopt) {
        // E.g. lines (2 × 3, cost 1) and (1 × 5, cost 2) give total 11 and cost_total 4.
        double total = 0, cost = 0;
        for (const auto& l : lines) {
            total += l.quantity * l.price;
            cost += l.quantity * l.cost;
        }
        const std::int64_t id =
            insertRow(db(), "sales",
                      {{"invoice_no", invoiceNo},
                       {"customer_id", Value(customerId)},
                       {"customer_name", customerId ? "عميل" : "عميل نقدي"},
                       {"total", total},
                       {"paid", paid},
                       {"payment_method", paid + 0.000001 >= total ? "نقدي" : "آجل"},
                       {"cost_total", cost},
                       {"created_at", createdAt}});
        // Each line stores its total as quantity × price, and base_quantity equal to quantity.
        for (const auto& l : lines)
            insertRow(db(), "sale_items",
                      {{"sale_id", id},
                       {"product_id", l.productId},
                       {"product_name", l.productName},
                       {"quantity", l.quantity},
                       {"price", l.price},
                       {"total", l.quantity * l.price},
                       {"cost_price", l.cost},
                       {"base_quantity", l.quantity}});
        // A receipt is written only for a positive payment, with the invoice number as its
        // reference; a fully unpaid sale has none.
        if (paid > 0)
            insertRow(db(), "cash_entries",
                      {{"type", "قبض"},
                       {"category", "مبيعات"},
                       {"amount", paid},
                       {"description", "فاتورة بيع " + invoiceNo},
                       {"reference", invoiceNo},
                       {"created_at", createdAt}});
        if (customerId) {
            // The balance is read before the ledger row is written; e.g. balance 0 and a sale of
            // 100 with 30 paid gives balance_after 70.
            const double before =
                db().scalar("SELECT balance FROM customers WHERE id = ?", {*customerId}).toDouble();
            insertRow(db(), "customer_ledger",
                      {{"customer_id", *customerId},
                       {"entry_type", "sale"},
                       {"reference_type", "sale"},
                       {"reference_id", id},
                       {"reference_no", invoiceNo},
                       {"debit", total},
                       {"credit", paid},
                       {"balance_after", before + total - paid},
                       {"created_at", createdAt}});
            // Stores the new balance so the next sale for this customer starts from it.
            db().execute("UPDATE customers SET balance = ? WHERE id = ?", {before + total - paid, *customerId});
        }
        return id;
    }

    // A sale return of some quantity of one line each, with a cash refund.
    std::int64_t saleReturn(std::int64_t saleId, const std::string& returnNo, const std::string& createdAt,
                            const std::vector<std::pair<std::int64_t, double>>& itemQuantities, double refund) {
        // Each item id must name an existing sale_items row; its price sets the return total, e.g.
        // 2 returned at 3 add 6.
        double total = 0;
        std::vector<Row> items;
        for (const auto& [itemId, q] : itemQuantities) {
            const auto item = db().queryRow("SELECT * FROM sale_items WHERE id = ?", {itemId});
            total += q * (*item)["price"].toDouble();
            items.push_back(*item);
        }
        const std::int64_t id = insertRow(db(), "sale_returns",
                                          {{"return_no", returnNo},
                                           {"sale_id", saleId},
                                           {"total", total},
                                           {"refund_amount", refund},
                                           {"created_at", createdAt}});
        // items and itemQuantities share indexes, so entry i pairs a read row with its quantity.
        for (std::size_t i = 0; i < items.size(); ++i) {
            const Row& item = items[i];
            const double q = itemQuantities[i].second;
            insertRow(db(), "sale_return_items",
                      {{"return_id", id},
                       {"sale_item_id", item["id"]},
                       {"product_id", item["product_id"]},
                       {"product_name", item["product_name"]},
                       {"quantity", q},
                       {"price", item["price"]},
                       {"cost_price", item["cost_price"]},
                       {"total", q * item["price"].toDouble()}});
        }
        // A payout entry is written only for a positive refund.
        if (refund > 0)
            insertRow(db(), "cash_entries",
                      {{"type", "صرف"},
                       {"category", "مرتجع مبيعات"},
                       {"amount", refund},
                       {"description", "مرتجع " + returnNo},
                       {"reference", returnNo},
                       {"created_at", createdAt}});
        return id;
    }

    // A customer payment row with its allocations to sales.
    std::int64_t payment(std::int64_t customerId, const std::string& createdAt,
                         const std::vector<std::pair<std::int64_t, double>>& allocations) {
        // The ledger credit is the sum of the parts; e.g. {{open, 20}} credits 20. The customer's
        // balance is left unchanged, unlike in sale, and reference_id, reference_no and
        // balance_after are fixed.
        double amount = 0;
        for (const auto& a : allocations) amount += a.second;
        const std::int64_t ledgerId = insertRow(db(), "customer_ledger",
                                                {{"customer_id", customerId},
                                                 {"entry_type", "payment"},
                                                 {"reference_type", "payment"},
                                                 {"reference_id", 0},
                                                 {"reference_no", "CP-1"},
                                                 {"credit", amount},
                                                 {"balance_after", 0.0},
                                                 {"created_at", createdAt}});
        // One allocation row per sale, each linked to the ledger row just written.
        for (const auto& [saleId, part] : allocations)
            insertRow(db(), "customer_payment_allocations",
                      {{"ledger_id", ledgerId},
                       {"customer_id", customerId},
                       {"sale_id", saleId},
                       {"amount", part},
                       {"created_at", createdAt}});
        return ledgerId;
    }

    // The expense date also serves as created_at.
    std::int64_t expense(double amount, const std::string& date, int active = 1) {
        return insertRow(db(), "expenses",
                         {{"category", "أخرى"}, {"amount", amount}, {"expense_date", date}, {"active", active},
                          {"created_at", date}});
    }

    // The category follows the type: the receipt type that sale uses gets one category, any other
    // type the other.
    std::int64_t cash(const std::string& type, double amount, const std::string& createdAt) {
        return insertRow(db(), "cash_entries",
                         {{"type", type}, {"category", type == "قبض" ? "إيداع يدوي" : "سحب يدوي"}, {"amount", amount},
                          {"created_at", createdAt}});
    }

    // Always written as paid in full with the cash method.
    std::int64_t purchase(const std::string& invoiceNo, std::optional<std::int64_t> supplierId, double total,
                          const std::string& createdAt) {
        return insertRow(db(), "purchases",
                         {{"invoice_no", invoiceNo},
                          {"supplier_id", Value(supplierId)},
                          {"supplier_name", "مورد"},
                          {"total", total},
                          {"paid", total},
                          {"payment_method", "نقدي"},
                          {"created_at", createdAt}});
    }

    // The line total is quantity × cost, e.g. 3 at 2 gives 6, and base_quantity equals quantity.
    std::int64_t purchaseItem(std::int64_t purchaseId, std::int64_t productId, double quantity, double cost) {
        return insertRow(db(), "purchase_items",
                         {{"purchase_id", purchaseId},
                          {"product_id", productId},
                          {"product_name", "صنف"},
                          {"quantity", quantity},
                          {"cost_price", cost},
                          {"total", quantity * cost},
                          {"base_quantity", quantity}});
    }

    // A purchase return of some lines of one purchase.
    std::int64_t purchaseReturn(std::int64_t purchaseId, std::int64_t supplierId, const std::string& returnNo,
                                const std::string& createdAt,
                                const std::vector<std::pair<std::int64_t, double>>& itemQuantities) {
        // Returned quantities are priced at each purchase item's cost_price; the item ids must
        // exist.
        double total = 0;
        std::vector<Row> items;
        for (const auto& [itemId, q] : itemQuantities) {
            const auto item = db().queryRow("SELECT * FROM purchase_items WHERE id = ?", {itemId});
            total += q * (*item)["cost_price"].toDouble();
            items.push_back(*item);
        }
        const std::int64_t id = insertRow(db(), "purchase_returns",
                                          {{"return_no", returnNo},
                                           {"purchase_id", purchaseId},
                                           {"supplier_id", supplierId},
                                           {"total", total},
                                           {"created_at", createdAt}});
        // Entry i of the read items pairs with entry i of itemQuantities.
        for (std::size_t i = 0; i < items.size(); ++i)
            insertRow(db(), "purchase_return_items",
                      {{"purchase_return_id", id},
                       {"purchase_item_id", items[i]["id"]},
                       {"product_id", items[i]["product_id"]},
                       {"product_name", items[i]["product_name"]},
                       {"quantity", itemQuantities[i].second},
                       {"cost_price", items[i]["cost_price"]},
                       {"total", itemQuantities[i].second * items[i]["cost_price"].toDouble()}});
        return id;
    }
};

}  // namespace tavlo::test
