// BusinessService: customer and supplier ledgers, and sale allocations.

#include "business/business_service.h"

namespace tavlo {

namespace {

// Shared by the customer and supplier ledgers. The new balance is before + sign·(debit − credit).
// With sign 1 and SUM(debit − credit), a customer at 100 who gets debit 250 and credit 50 ends at
// 300. With sign −1 and SUM(credit − debit), a supplier at 500 who is paid with debit 200 ends at
// 300. Each caller must pass a balanceSql that matches its sign.
std::int64_t ledgerEntry(Transaction& tx, const char* ledger, const char* partyColumn, const char* partyTable,
                         const char* balanceSql, std::int64_t partyId, const std::string& entryType,
                         std::optional<std::int64_t> referenceId, const std::string& referenceNo, double debit,
                         double credit, double sign, const std::string& createdAt,
                         const std::optional<std::string>& note) {
    Database& db = tx.db();
    // Table and column names are pasted into the SQL, not bound, so callers pass only fixed
    // literals.
    const std::string where = std::string(" FROM ") + ledger + " WHERE " + partyColumn + " = ?";
    // The balance before comes from the ledger's own sum, not the party's balance column, so a
    // stale column does not carry into balance_after. It is read before the insert so the new row
    // is not counted twice.
    const double before = db.scalar(std::string("SELECT ") + balanceSql + where, {partyId}).toDouble();
    const double after = before + sign * (debit - credit);
    db.execute(std::string("INSERT INTO ") + ledger + "(" + partyColumn +
                   ", entry_type, reference_type, reference_id, reference_no, debit, credit, balance_after, note, "
                   "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {partyId, entryType, entryType, Value(referenceId), referenceNo, debit, credit, after, Value(note),
                createdAt});
    // Read right after the insert, so the id is the new ledger row's.
    const std::int64_t id = db.lastInsertId();
    db.execute(std::string("UPDATE ") + partyTable + " SET balance = ?, updated_at = ? WHERE id = ?",
               {after, createdAt, partyId});
    return id;
}

}  // namespace

std::int64_t BusinessService::_customerEntry(Transaction& tx, std::int64_t customerId, const std::string& entryType,
                                             std::optional<std::int64_t> referenceId, const std::string& referenceNo,
                                             double debit, double credit, const std::string& createdAt,
                                             const std::optional<std::string>& note) {
    return ledgerEntry(tx, "customer_ledger", "customer_id", "customers", "COALESCE(SUM(debit - credit), 0)",
                       customerId, entryType, referenceId, referenceNo, debit, credit, 1, createdAt, note);
}

// Rebuilds the balance from the whole ledger without writing a row. An empty ledger gives 0
// through COALESCE. Unlike _customerEntry, it leaves updated_at unchanged.
void BusinessService::_recalculateCustomer(Transaction& tx, std::int64_t customerId) {
    tx.db().execute(
        "UPDATE customers SET balance = (SELECT COALESCE(SUM(debit - credit), 0) FROM customer_ledger "
        "WHERE customer_id = ?) WHERE id = ?",
        {customerId, customerId});
}

std::int64_t BusinessService::_supplierEntry(Transaction& tx, std::int64_t supplierId, const std::string& entryType,
                                             std::optional<std::int64_t> referenceId, const std::string& referenceNo,
                                             double debit, double credit, const std::string& createdAt,
                                             const std::optional<std::string>& note) {
    return ledgerEntry(tx, "supplier_ledger", "supplier_id", "suppliers", "COALESCE(SUM(credit - debit), 0)",
                       supplierId, entryType, referenceId, referenceNo, debit, credit, -1, createdAt, note);
}

void BusinessService::_recalculateSupplier(Transaction& tx, std::int64_t supplierId) {
    tx.db().execute(
        "UPDATE suppliers SET balance = (SELECT COALESCE(SUM(credit - debit), 0) FROM supplier_ledger "
        "WHERE supplier_id = ?) WHERE id = ?",
        {supplierId, supplierId});
}

// Walks the allocations oldest first. It keeps each one while the open amount lasts, shrinks the
// one that crosses it and deletes the rest. With an open amount of 150 and allocations of 100, 80
// and 30, the first stays (50 left), the second becomes 50 (0 left) and the third is deleted.
void BusinessService::_normalizeSaleAllocations(Transaction& tx, std::int64_t saleId, double openAmount) {
    Database& db = tx.db();
    double remaining = openAmount;
    for (const auto& a : db.query(
             "SELECT id, amount FROM customer_payment_allocations WHERE sale_id = ? ORDER BY created_at, id",
             {saleId})) {
        // The negated test also deletes when remaining is within the tolerance or at or below
        // zero. An open amount of 0 therefore removes every allocation of the sale.
        if (!(remaining > kAmountTolerance)) {
            db.execute("DELETE FROM customer_payment_allocations WHERE id = ?", {a["id"]});
            continue;
        }
        const double amount = a["amount"].toDouble();
        if (amount > remaining) {
            db.execute("UPDATE customer_payment_allocations SET amount = ? WHERE id = ?", {remaining, a["id"]});
            remaining = 0;
        } else {
            // An allocation equal to what remains leaves 0, so every later allocation is deleted.
            remaining -= amount;
        }
    }
}

}  // namespace tavlo
