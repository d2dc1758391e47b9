// Customer and supplier accounts, the stock journal, expenses and the cash box.
// Equal times are ordered by id, newest first, so pages neither repeat nor
// skip rows.

#include "store/app_database.h"
#include "store/queries.h"

namespace tavlo {

Rows Queries::customerLedger(std::int64_t customerId) {
    return store_.database().query(
        "SELECT * FROM customer_ledger WHERE customer_id = ? ORDER BY created_at DESC, id DESC", {customerId});
}

Rows Queries::supplierLedger(std::int64_t supplierId) {
    return store_.database().query(
        "SELECT * FROM supplier_ledger WHERE supplier_id = ? ORDER BY created_at DESC, id DESC", {supplierId});
}

Rows Queries::inventoryMovements(std::int64_t offset) {
    return newestFirstPage("inventory_movements", "", "created_at", kMovementsPage, offset);
}

Rows Queries::expenses(std::int64_t offset) {
    return newestFirstPage("expenses", "active = 1", "expense_date", kExpensesPage, offset);
}

Rows Queries::cashEntries(std::int64_t offset) {
    return newestFirstPage("cash_entries", "", "created_at", kCashEntriesPage, offset);
}

Rows Queries::cashClosings() {
    return store_.database().query("SELECT * FROM cash_closings ORDER BY created_at DESC, id DESC");
}

}  // namespace tavlo
