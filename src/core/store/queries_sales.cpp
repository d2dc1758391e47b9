// Sales lists, one sale and its lines, and a customer's invoices.

#include "store/app_database.h"
#include "store/queries.h"

namespace tavlo {

namespace {

// What the customer still owes on the invoice: total − paid − the payments
// allocated to it.
const char* const kSaleWithOutstanding =
    "SELECT s.*, s.total - s.paid - "
    "(SELECT TOTAL(a.amount) FROM customer_payment_allocations a WHERE a.sale_id = s.id) AS outstanding "
    "FROM sales s";

}  // namespace

Rows Queries::sales(std::int64_t offset, const std::string& search) {
    std::string sql = kSaleWithOutstanding;
    std::vector<Value> params;
    if (const auto condition = searchCondition(search, {"s.invoice_no", "s.customer_name", "s.created_at"})) {
        sql += " WHERE " + condition->sql;
        params = condition->params;
    }
    // The id breaks ties of equal times so that pages neither repeat nor skip.
    sql += " ORDER BY s.created_at DESC, s.id DESC LIMIT ? OFFSET ?";
    params.emplace_back(kSalesPage);
    params.emplace_back(offset);
    return store_.database().query(sql, params);
}

std::optional<Row> Queries::saleById(std::int64_t saleId) {
    return store_.database().queryRow("SELECT * FROM sales WHERE id = ?", {saleId});
}

Rows Queries::saleItems(std::int64_t saleId) {
    return store_.database().query("SELECT * FROM sale_items WHERE sale_id = ?", {saleId});
}

Rows Queries::customerSales(std::int64_t customerId, bool unpaidOnly) {
    std::string sql = std::string("SELECT * FROM (") + kSaleWithOutstanding +
                      " WHERE s.customer_id = ? AND s.status <> 'cancelled')";
    if (unpaidOnly) sql += " WHERE outstanding > 0.000001";
    sql += " ORDER BY created_at DESC, id DESC";
    return store_.database().query(sql, {customerId});
}

}  // namespace tavlo
