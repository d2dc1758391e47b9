// BusinessService: stock movements and price lots.

#include "business/business_service.h"

namespace tavlo {

// Writes one inventory_movements row. The movement type also fills reference_type, and note is
// always NULL. The warehouse comes from the product's own row; when that lookup gives null,
// warehouse 1 is used.
void BusinessService::_movement(Transaction& tx, std::int64_t productId, const std::string& type,
                                std::optional<std::int64_t> referenceId, const std::string& referenceNo,
                                double quantityIn, double quantityOut, double balanceAfter, double unitCost,
                                std::optional<std::int64_t> userId, const std::string& createdAt) {
    Database& db = tx.db();
    const Value warehouse = db.scalar("SELECT warehouse_id FROM products WHERE id = ?", {productId});
    db.execute(
        "INSERT INTO inventory_movements(product_id, movement_type, reference_type, reference_id, reference_no, "
        "quantity_in, quantity_out, balance_after, unit_cost, note, user_id, created_at, warehouse_id) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?)",
        {productId, type, type, Value(referenceId), referenceNo, quantityIn, quantityOut, balanceAfter, unitCost,
         Value(userId), createdAt, warehouse.isNull() ? Value(1) : warehouse});
}

// Adds one lot so that the product's lot quantities cover its stock. Example: stock 10 with
// remaining lots summing to 7 inserts a lot of 3 at the product's current sale and wholesale
// prices, with no purchase item. A gap within kAmountTolerance is ignored. When the lots hold more
// than the stock, nothing is removed.
void BusinessService::_ensurePriceLotsCoverStock(Transaction& tx, const Row& product) {
    const double stock = product["quantity"].toDouble();
    // Written as a negation so that zero, negative and NaN quantities all return here.
    if (!(stock > 0)) return;
    Database& db = tx.db();
    const std::int64_t productId = product["id"].toInt();
    const double covered =
        db.scalar("SELECT COALESCE(SUM(quantity_remaining), 0) FROM product_price_lots WHERE product_id = ?",
                  {productId})
            .toDouble();
    if (stock - covered > kAmountTolerance) {
        db.execute(
            "INSERT INTO product_price_lots(product_id, purchase_item_id, retail_price, wholesale_price, "
            "quantity_remaining, created_at) VALUES (?, NULL, ?, ?, ?, ?)",
            {productId, product["sale_price"].toDouble(), product["wholesale_price"].toDouble(), stock - covered,
             clock_.localNow()});
    }
}

namespace {

// Takes up to `quantity` from the given lots in the order given; returns what
// is still to take.
double takeFromLots(Database& db, const Rows& lots, double quantity) {
    // One prepared statement serves every lot; reset() must come before each new bind and step.
    // Example: lots holding 4 and 5 with quantity 6 leave 0 and 3 and return 0. Quantity 12
    // empties both and returns 3.
    Statement update(db, "UPDATE product_price_lots SET quantity_remaining = ? WHERE id = ?");
    for (const auto& lot : lots) {
        // Stops once what is left is within tolerance, so floating-point residue never reaches
        // another lot.
        if (!(quantity > kAmountTolerance)) break;
        const double remaining = lot["quantity_remaining"].toDouble();
        const double take = std::min(quantity, remaining);
        update.reset();
        update.bind(1, remaining - take).bind(2, lot["id"]);
        update.step();
        quantity -= take;
    }
    return quantity;
}

}  // namespace

// Takes from the product's lots oldest first (ascending id), skipping lots already at 0.
void BusinessService::_consumePriceLots(Transaction& tx, std::int64_t productId, double quantity) {
    Database& db = tx.db();
    const Rows lots = db.query(
        "SELECT id, quantity_remaining FROM product_price_lots WHERE product_id = ? AND quantity_remaining > 0 "
        "ORDER BY id",
        {productId});
    takeFromLots(db, lots, quantity);  // a shortfall is dropped: no lot goes below 0
}

// First drains the lots made by this purchase item, newest first, then takes any remainder from
// all of the product's lots, oldest first. The second query runs after the first updates in the
// same transaction, so lots just emptied are filtered out by quantity_remaining > 0.
void BusinessService::_consumePurchasePriceLot(Transaction& tx, std::int64_t purchaseItemId, std::int64_t productId,
                                               double quantity) {
    Database& db = tx.db();
    const Rows own = db.query(
        "SELECT id, quantity_remaining FROM product_price_lots WHERE purchase_item_id = ? AND quantity_remaining > 0 "
        "ORDER BY id DESC",
        {purchaseItemId});
    const double rest = takeFromLots(db, own, quantity);
    if (rest > kAmountTolerance) _consumePriceLots(tx, productId, rest);
}

// Returns stock to a lot at the product's current prices. It adds to the newest lot with no
// purchase item whose retail and wholesale prices equal the product's, or inserts a new lot when
// none matches. A non-positive quantity or a missing product changes nothing.
void BusinessService::_restoreCurrentPriceLot(Transaction& tx, std::int64_t productId, double quantity) {
    if (!(quantity > 0)) return;
    Database& db = tx.db();
    const auto product = db.queryRow("SELECT sale_price, wholesale_price FROM products WHERE id = ?", {productId});
    if (!product) return;
    const double retail = (*product)["sale_price"].toDouble();
    const double wholesale = (*product)["wholesale_price"].toDouble();
    const Value lot = db.scalar(
        "SELECT id FROM product_price_lots WHERE product_id = ? AND purchase_item_id IS NULL AND retail_price = ? "
        "AND wholesale_price = ? ORDER BY id DESC LIMIT 1",
        {productId, retail, wholesale});
    if (!lot.isNull()) {
        db.execute("UPDATE product_price_lots SET quantity_remaining = quantity_remaining + ? WHERE id = ?",
                   {quantity, lot});
    } else {
        db.execute(
            "INSERT INTO product_price_lots(product_id, purchase_item_id, retail_price, wholesale_price, "
            "quantity_remaining, created_at) VALUES (?, NULL, ?, ?, ?, ?)",
            {productId, retail, wholesale, quantity, clock_.localNow()});
    }
}

}  // namespace tavlo
