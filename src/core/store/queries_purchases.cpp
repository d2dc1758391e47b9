// Purchases lists, one purchase, its lines and what is left to return.

#include "store/app_database.h"
#include "store/queries.h"

namespace tavlo {

Rows Queries::purchases(std::int64_t offset) {
    // One page of kPurchasesPage rows from offset, newest created_at first, with id breaking ties.
    return newestFirstPage("purchases", "", "created_at", kPurchasesPage, offset);
}

std::optional<Row> Queries::purchaseById(std::int64_t purchaseId) {
    return store_.database().queryRow("SELECT * FROM purchases WHERE id = ?", {purchaseId});
}

Rows Queries::purchaseItems(std::int64_t purchaseId) {
    return store_.database().query("SELECT * FROM purchase_items WHERE purchase_id = ?", {purchaseId});
}

// TOTAL gives 0.0 rather than NULL for a line with no returns, so its returnable quantity is its
// whole quantity; 10 bought with returns of 3 and 2 gives returned 5, returnable 5.
Rows Queries::purchaseReturnableItems(std::int64_t purchaseId) {
    return store_.database().query(
        "SELECT pi.*, TOTAL(r.quantity) AS returned_quantity, pi.quantity - TOTAL(r.quantity) AS returnable_quantity "
        "FROM purchase_items pi LEFT JOIN purchase_return_items r ON r.purchase_item_id = pi.id "
        "WHERE pi.purchase_id = ? GROUP BY pi.id ORDER BY pi.id",
        {purchaseId});
}

}  // namespace tavlo
