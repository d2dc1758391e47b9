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
    return store_.database().query(
        "SELECT * FROM inventory_movements ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?",
        {kMovementsPage, offset});
}

Rows Queries::expenses(std::int64_t offset) {
    return store_.database().query(
        "SELECT * FROM expenses WHERE active = 1 ORDER BY expense_date DESC, id DESC LIMIT ? OFFSET ?",
        {kExpensesPage, offset});
}

Rows Queries::cashEntries(std::int64_t offset) {
    return store_.database().query("SELECT * FROM cash_entries ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?",
                                   {kCashEntriesPage, offset});
}

Rows Queries::cashClosings() {
    return store_.database().query("SELECT * FROM cash_closings ORDER BY created_at DESC, id DESC");
}

}  // namespace tavlo
