#pragma once
// BusinessService: the one writer of business postings. Every operation runs
// in the frame below: plain inputs checked before anything is opened, then one
// transaction on the shared connection holding every read and write of the
// operation, one timestamp for all its rows, its audit record and its outbox
// operation. Any error undoes all of it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/app_database.h"
#include "sync/sync_repository.h"
#include "util/clock.h"
#include "util/json.h"

namespace tavlo {

// Amounts and quantities closer than this count as equal where one must cover
// or exceed another.
inline constexpr double kAmountTolerance = 0.000001;

// What the body of a posting works with.
struct Posting {
    Transaction& tx;
    Database& db;
    std::string now;  // the operation timestamp, local ISO text
};

class BusinessService {
public:
    BusinessService(AppDatabase& store, SyncRepository& sync, Clock& clock)
        : store_(store), sync_(sync), clock_(clock) {}

    // Runs body(Posting&) in one transaction with the operation timestamp
    // taken once, commits when it returns and returns its result.
    template <typename Fn>
    auto post(Fn&& body) {
        Database& db = store_.database();
        return inTransaction(db, [&](Transaction& tx) {
            Posting p{tx, db, clock_.localNow()};
            return body(p);
        });
    }

    // The next free invoice number of "sales" or "purchases": MAX(id) + 1,
    // moved past numbers already taken (for example by invoices from other
    // devices).
    std::string _nextVisibleNumber(Transaction& tx, std::string_view table);

    // One audit_log row. Null JSON maps are stored as NULL.
    void _audit(Transaction& tx, std::optional<std::int64_t> userId, const std::string& action,
                const std::string& entityType, std::optional<std::int64_t> entityId, const std::string& reference,
                const Json& oldValues, const Json& newValues, const std::string& createdAt);

    // A prefix followed by epoch milliseconds ("CP-1741944413589"). Never the
    // same text twice in this process, even within one millisecond.
    std::string epochReference(std::string_view prefix);

    // A prefix followed by a row id ("EXP-12", "CUSTOMER-3").
    static std::string rowReference(std::string_view prefix, std::int64_t id);

    // ---- products and parties (catalogue.cpp) ----

    // Creates (no productId) or rewrites a product from a map of its column
    // values; a changed quantity is recorded as an "adjustment" movement.
    // Returns the product id.
    std::int64_t saveProduct(const Json& values, std::optional<std::int64_t> userId,
                             std::optional<std::int64_t> productId = std::nullopt);
    void archiveProduct(std::int64_t productId, std::optional<std::int64_t> userId);
    // type is "customer" or "supplier". Creating a customer whose name an
    // active customer already has (ignoring blanks at the ends and Latin
    // letter case) returns that customer's id and writes nothing.
    std::int64_t saveParty(const Json& values, const std::string& type, std::optional<std::int64_t> userId,
                           std::optional<std::int64_t> id = std::nullopt);
    void archiveParty(std::int64_t id, const std::string& type, std::optional<std::int64_t> userId);

    // ---- stock movements and price lots (stock_lots.cpp) ----

    void _movement(Transaction& tx, std::int64_t productId, const std::string& type, std::optional<std::int64_t> referenceId,
                   const std::string& referenceNo, double quantityIn, double quantityOut, double balanceAfter,
                   double unitCost, std::optional<std::int64_t> userId, const std::string& createdAt);
    // Adds a lot at the product's current prices for the stock no lot covers.
    // `product` is the product row as read before the operation changes it.
    void _ensurePriceLotsCoverStock(Transaction& tx, const Row& product);
    // Takes base units from the product's lots, oldest first; a shortfall is dropped.
    void _consumePriceLots(Transaction& tx, std::int64_t productId, double quantity);
    // Takes base units from the lots of one purchase line first (newest
    // first), the rest from the product's lots oldest first.
    void _consumePurchasePriceLot(Transaction& tx, std::int64_t purchaseItemId, std::int64_t productId, double quantity);
    // Puts base units back into the newest unlinked lot at the product's
    // current prices, or a new lot at those prices.
    void _restoreCurrentPriceLot(Transaction& tx, std::int64_t productId, double quantity);

    // ---- customer and supplier accounts (accounts.cpp) ----

    // Appends a ledger row with the running balance and stores the new
    // balance on the customer. Returns the ledger row id.
    std::int64_t _customerEntry(Transaction& tx, std::int64_t customerId, const std::string& entryType,
                                std::optional<std::int64_t> referenceId, const std::string& referenceNo, double debit,
                                double credit, const std::string& createdAt,
                                const std::optional<std::string>& note = std::nullopt);
    // customers.balance := sum of debit - credit over the customer's ledger.
    void _recalculateCustomer(Transaction& tx, std::int64_t customerId);
    // Trims the sale's allocations, oldest kept first, to the open amount.
    void _normalizeSaleAllocations(Transaction& tx, std::int64_t saleId, double openAmount);
    std::int64_t _supplierEntry(Transaction& tx, std::int64_t supplierId, const std::string& entryType,
                                std::optional<std::int64_t> referenceId, const std::string& referenceNo, double debit,
                                double credit, const std::string& createdAt,
                                const std::optional<std::string>& note = std::nullopt);
    // suppliers.balance := sum of credit - debit over the supplier's ledger.
    void _recalculateSupplier(Transaction& tx, std::int64_t supplierId);

    // ---- sales (sales.cpp) ----

    // Posts a new sale, or (saleId) replaces a stored one under the same id,
    // invoice number and identity. Returns {id, invoice_no, total, paid,
    // balance, quantity}.
    Json saveSale(std::optional<std::int64_t> customerId, const std::string& customerName, const Json& items,
                  const std::string& paymentMethod, const std::string& priceMode, double paid,
                  std::optional<std::int64_t> userId, const std::optional<std::string>& dueDate = std::nullopt,
                  std::optional<std::int64_t> saleId = std::nullopt);
    void deleteSale(std::int64_t saleId, std::optional<std::int64_t> userId);
    // Undoes a stored sale's stock, lot, movement, cash and ledger effects;
    // the sale, its items and allocations stay for the caller.
    void _reverseSale(Transaction& tx, const Row& sale, const Rows& items);

    // ---- purchases (purchases.cpp) ----

    // Posts a new purchase, or (purchaseId) replaces a stored one. Returns
    // {id, invoice_no, total, balance}.
    Json createPurchase(std::int64_t supplierId, const Json& items, double paid, std::optional<std::int64_t> userId,
                        const std::optional<std::string>& dueDate = std::nullopt,
                        std::optional<std::int64_t> purchaseId = std::nullopt);
    void deletePurchase(std::int64_t purchaseId, std::optional<std::int64_t> userId);
    // Takes a stored purchase's goods back out of stock (refused when part of
    // them has left) and undoes its movements, cash and ledger effects.
    void _reversePurchase(Transaction& tx, const Row& purchase, const Rows& items);

    // ---- returns (returns.cpp) ----

    // Takes goods of a sale back. Lines: {sale_item_id, quantity}. Returns
    // {id, return_no, total, refund}.
    Json returnSale(const Json& items, std::int64_t saleId, std::optional<std::int64_t> userId, double refund);
    // Sends goods of a purchase back. Lines: {purchase_item_id, quantity}.
    Json returnPurchase(const Json& items, const std::string& note, std::int64_t purchaseId,
                        std::optional<std::int64_t> userId, double refund);

    // ---- payments and manual movements (payments.cpp) ----

    void customerPayment(std::int64_t customerId, const std::vector<std::int64_t>& saleIds,
                         std::optional<std::int64_t> userId, double amount);
    void supplierPayment(std::int64_t supplierId, std::optional<std::int64_t> userId, double amount);
    void customerManualMovement(std::int64_t customerId, bool debit, const std::string& note,
                                std::optional<std::int64_t> userId, double amount);
    void supplierManualMovement(std::int64_t supplierId, bool credit, const std::string& note,
                                std::optional<std::int64_t> userId, double amount);

    // ---- cash box (cash.cpp) ----

    void addExpense(const std::string& category, const std::string& expenseDate, const std::string& note,
                    std::optional<std::int64_t> userId, double amount);
    void editExpense(const std::string& category, const std::string& expenseDate, std::int64_t expenseId,
                     const std::string& note, std::optional<std::int64_t> userId, double amount);
    // type "قبض" (deposit) or "صرف" (withdrawal).
    void cashAdjustment(const std::string& description, const std::string& type, std::optional<std::int64_t> userId,
                        double amount);
    // Compares the counted cash with the cash balance. Returns {expected, counted, difference}.
    Json closeCashbox(const std::string& note, std::optional<std::int64_t> userId, double counted);
    // The opening balance plus all receipts minus all payments, read through
    // the given transaction.
    static double cashBalance(Database& db);

    // ---- stocktake (stocktake.cpp) ----

    // Counts: {product_id, counted_quantity}. Returns the stocktake id.
    std::int64_t confirmStocktake(const Json& counts, std::optional<std::int64_t> userId);

    // ---- operations pulled from other devices (remote_*.cpp) ----
    // Each rebuilds locally what the event did on its own device, with the
    // figures of the payload, under the remote identities, without audit rows
    // or outbox operations. Each throws when the event cannot be applied (yet).

    void applyRemoteMoneyEvent(Transaction& tx, const std::string& entityType, const Json& payload);
    void _applyRemoteExpense(Transaction& tx, const Json& payload);
    void _applyRemoteCashClosing(Transaction& tx, const Json& payload);
    void applyRemoteStockMovementEvent(Transaction& tx, const Json& payload);
    void applyRemoteSaleEvent(Transaction& tx, const Json& payload);
    void applyRemoteSaleReturnEvent(Transaction& tx, const Json& payload);
    void applyRemotePurchaseEvent(Transaction& tx, const Json& payload);
    void applyRemotePurchaseReturnEvent(Transaction& tx, const Json& payload);

    AppDatabase& store() { return store_; }
    SyncRepository& sync() { return sync_; }
    Clock& clock() { return clock_; }

private:
    AppDatabase& store_;
    SyncRepository& sync_;
    Clock& clock_;
};

}  // namespace tavlo
