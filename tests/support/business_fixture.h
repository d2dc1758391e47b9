#pragma once
// A fresh store with the business service over it.

#include "business/business_service.h"
#include "support/store_fixture.h"
#include "sync/sync_repository.h"

namespace tavlo::test {

struct BusinessFixture : StoreFixture {
    SyncRepository sync;
    BusinessService service{store, sync, clock};

    Row product(std::int64_t id) { return *db().queryRow("SELECT * FROM products WHERE id = ?", {id}); }
    // Remaining quantity of each of the product's lots, in id order.
    std::vector<double> lots(std::int64_t productId) {
        std::vector<double> out;
        for (const auto& r : db().query("SELECT quantity_remaining FROM product_price_lots WHERE product_id = ? ORDER BY id",
                                        {productId}))
            out.push_back(r.at(0).toDouble());
        return out;
    }
    Rows outbox() { return db().query("SELECT * FROM sync_outbox ORDER BY id"); }
    Rows audit() { return db().query("SELECT * FROM audit_log ORDER BY id"); }
    Rows movements(std::int64_t productId) {
        return db().query("SELECT * FROM inventory_movements WHERE product_id = ? ORDER BY id", {productId});
    }
    // A product with the given stock and prices and no lots, written directly.
    std::int64_t bareProduct(double quantity, double salePrice, double wholesalePrice = 0, double costPrice = 0) {
        db().execute(
            "INSERT INTO products(name, sale_price, wholesale_price, cost_price, quantity, created_at) "
            "VALUES ('صنف', ?, ?, ?, ?, 't')",
            {salePrice, wholesalePrice, costPrice, quantity});
        return db().lastInsertId();
    }
};

}  // namespace tavlo::test
