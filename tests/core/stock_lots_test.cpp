// Price lots: cover, consumption oldest first, purchase-line consumption,
// restore at current prices; movements; the average cost formulas.

#include <gtest/gtest.h>

#include "business/average_cost.h"
#include "support/business_fixture.h"

namespace tavlo::test {
namespace {

using Lots = std::vector<double>;

struct LotFixture : BusinessFixture {
    // Inserts a lot directly, bypassing the service, optionally linked to a purchase line.
    void addLot(std::int64_t productId, double qty, double retail = 5, double wholesale = 0,
                std::optional<std::int64_t> purchaseItemId = std::nullopt) {
        db().execute(
            "INSERT INTO product_price_lots(product_id, purchase_item_id, retail_price, wholesale_price, "
            "quantity_remaining, created_at) VALUES (?, ?, ?, ?, ?, 't')",
            {productId, Value(purchaseItemId), retail, wholesale, qty});
    }
    std::int64_t purchaseLine(std::int64_t productId) {
        // INSERT OR IGNORE lets every call share one purchase, id 1, while each call adds a new
        // line whose id is returned.
        db().exec("INSERT OR IGNORE INTO purchases(id, invoice_no, supplier_name, total, created_at) "
                  "VALUES (1, '1', 's', 0, 't')");
        db().execute("INSERT INTO purchase_items(purchase_id, product_id, product_name, quantity, cost_price, total) "
                     "VALUES (1, ?, 'x', 1, 1, 1)",
                     {productId});
        return db().lastInsertId();
    }
    template <typename Fn>
    void inPosting(Fn fn) {
        // Runs fn with the posting's transaction, which the service's lot methods take as their
        // first argument.
        service.post([&](Posting& p) { fn(p.tx); });
    }
};

TEST(PriceLots, CoverAddsTheUncoveredStockAsTheNewestLot) {
    struct Case {
        const char* what;
        double stock;
        Lots before;
        Lots after;
    };
    // The tolerance lies between 5e-7 and 2e-6: a shortfall of 0.0000005 adds nothing, while one
    // of 0.000002 adds a lot of exactly that size. Lots above the stock are left as they are, and
    // zero or negative stock adds nothing.
    const Case cases[] = {
        {"no lots: the whole stock", 10, {}, {10}},
        {"a shortfall", 10, {3, 4}, {3, 4, 3}},
        {"covered exactly", 7, {3, 4}, {3, 4}},
        {"within the tolerance", 7.0000005, {3, 4}, {3, 4}},
        {"just beyond the tolerance", 7.000002, {3, 4}, {3, 4, 0.000002}},
        {"lots above the stock", 5, {3, 4}, {3, 4}},
        {"zero stock", 0, {}, {}},
        {"negative stock", -3, {1}, {1}},
    };
    for (const auto& c : cases) {
        LotFixture f;
        // Retail 5 and wholesale 4.5 differ from the existing lots' 9 and 8, so a new lot is
        // recognisable by its prices.
        const auto id = f.bareProduct(c.stock, 5, 4.5);
        for (double q : c.before) f.addLot(id, q, 9, 8);
        f.inPosting([&](Transaction& tx) { f.service._ensurePriceLotsCoverStock(tx, f.product(id)); });
        const Lots got = f.lots(id);
        ASSERT_EQ(got.size(), c.after.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.after[i], 1e-12) << c.what;
        if (got.size() > c.before.size()) {
            const auto lot = *f.db().queryRow(
                "SELECT * FROM product_price_lots WHERE product_id = ? ORDER BY id DESC LIMIT 1", {id});
            EXPECT_EQ(lot["retail_price"].toDouble(), 5) << "at the product's current prices";
            EXPECT_EQ(lot["wholesale_price"].toDouble(), 4.5);
            EXPECT_TRUE(lot["purchase_item_id"].isNull());
        }
    }
}

TEST(PriceLots, ConsumptionTakesOldestFirstAndDropsTheShortfall) {
    struct Case {
        const char* what;
        Lots before;
        std::vector<double> takes;
        Lots after;
    };
    // Taking 4 then 10 from lots of 3 and 5: the first take leaves 0 and 4, and the second empties
    // the 4 and drops the other 6. Asking for 3.0000005 from 3 empties the first lot and leaves
    // the second whole.
    const Case cases[] = {
        {"part of the oldest", {3, 5}, {2}, {1, 5}},
        {"across two lots", {3, 5}, {4}, {0, 4}},
        {"more than all lots: no lot goes negative", {3, 5}, {4, 10}, {0, 0}},
        {"empty lots are skipped", {0, 2, 5}, {3}, {0, 0, 4}},
        {"a remainder within the tolerance is not taken", {3, 5}, {3.0000005}, {0, 5}},
        {"nothing to take", {3}, {0}, {3}},
    };
    for (const auto& c : cases) {
        LotFixture f;
        const auto id = f.bareProduct(0, 5);
        for (double q : c.before) f.addLot(id, q);
        // Each take runs in its own posting.
        for (double t : c.takes) f.inPosting([&](Transaction& tx) { f.service._consumePriceLots(tx, id, t); });
        const Lots got = f.lots(id);
        ASSERT_EQ(got.size(), c.after.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.after[i], 1e-9) << c.what;
    }
}

TEST(PriceLots, PurchaseReturnTakesFromItsOwnLotFirst) {
    LotFixture f;
    const auto id = f.bareProduct(0, 5);
    const auto line = f.purchaseLine(id);
    const auto otherLine = f.purchaseLine(id);
    f.addLot(id, 2);                           // oldest, unlinked
    f.addLot(id, 1, 5, 0, line);               // the line's older lot
    f.addLot(id, 6, 5, 0, otherLine);          // another line
    f.addLot(id, 3, 5, 0, line);               // the line's newest lot
    // The line's own lots are drained newest first; the shortfall then comes oldest first from the
    // rest, so the unlinked lot pays before the other line's 6.
    f.inPosting([&](Transaction& tx) { f.service._consumePurchasePriceLot(tx, line, id, 5); });
    // 3 from the line's newest lot, 1 from its older one, 1 from the oldest lot.
    EXPECT_EQ(f.lots(id), (Lots{1, 0, 6, 0}));
}

TEST(PriceLots, RestoreRejoinsTheCurrentPriceTier) {
    struct Case {
        const char* what;
        double quantity;
        bool matchingLot;
        Lots after;
    };
    const Case cases[] = {
        {"adds to the newest unlinked lot at the current prices", 2, true, {4, 1, 3}},
        {"otherwise a new lot at the current prices", 2, false, {4, 1, 2}},
        {"nothing for zero", 0, true, {4, 1}},
        {"nothing for a negative quantity", -2, true, {4, 1}},
    };
    for (const auto& c : cases) {
        LotFixture f;
        // Current prices are 7 retail and 6 wholesale.
        const auto id = f.bareProduct(0, 7, 6);
        const auto line = f.purchaseLine(id);
        f.addLot(id, 4, 7, 6, line);                      // linked: never restored into
        // At 7.5 this unlinked lot does not match the current prices, so a restore must open a new
        // lot.
        f.addLot(id, 1, c.matchingLot ? 7 : 7.5, 6);      // unlinked
        f.inPosting([&](Transaction& tx) { f.service._restoreCurrentPriceLot(tx, id, c.quantity); });
        if (c.matchingLot && c.quantity > 0) {
            // The restored quantity went into the unlinked lot, not the linked one.
            EXPECT_EQ(f.lots(id), (Lots{4, 3})) << c.what;
            continue;
        }
        EXPECT_EQ(f.lots(id), c.after) << c.what;
        // A third lot means a new one was opened; it must carry the current prices and no purchase
        // line.
        if (c.after.size() == 3) {
            const auto lot = *f.db().queryRow("SELECT * FROM product_price_lots ORDER BY id DESC LIMIT 1");
            EXPECT_EQ(lot["retail_price"].toDouble(), 7);
            EXPECT_EQ(lot["wholesale_price"].toDouble(), 6);
            EXPECT_TRUE(lot["purchase_item_id"].isNull());
        }
    }
    LotFixture f;
    // Product 999 does not exist; restoring to it must write nothing and must not fail the
    // posting.
    f.inPosting([&](Transaction& tx) { f.service._restoreCurrentPriceLot(tx, 999, 2); });
    EXPECT_EQ(f.db().scalar("SELECT COUNT(*) FROM product_price_lots WHERE product_id = 999").toInt(), 0)
        << "a missing product is left alone";
}

TEST(Movements, WrittenWithTheProductsWarehouseAndTypeAsReference) {
    LotFixture f;
    const auto id = f.bareProduct(4, 5);
    // A warehouse other than 1 shows that the movement takes the product's own warehouse.
    f.db().execute("UPDATE products SET warehouse_id = 3 WHERE id = ?", {id});
    f.service.post([&](Posting& p) {
        // Reference id 17 with out-quantity 2.5, balance 1.5, unit cost 2.25 and user 4, as the
        // assertions below read them; the stocktake has no user.
        f.service._movement(p.tx, id, "sale", 17, "17", 0, 2.5, 1.5, 2.25, 4, p.now);
        f.service._movement(p.tx, id, "stocktake", 2, "ST-1", 1, 0, 1, 0, std::nullopt, p.now);
    });
    const auto m = f.db().query("SELECT * FROM inventory_movements ORDER BY id");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0]["warehouse_id"].toInt(), 3);
    EXPECT_EQ(m[0]["movement_type"].toText(), "sale");
    EXPECT_EQ(m[0]["reference_type"].toText(), "sale");
    EXPECT_EQ(m[0]["reference_id"].toInt(), 17);
    EXPECT_EQ(m[0]["quantity_out"].toDouble(), 2.5);
    EXPECT_EQ(m[0]["balance_after"].toDouble(), 1.5);
    EXPECT_EQ(m[0]["unit_cost"].toDouble(), 2.25);
    EXPECT_EQ(m[0]["user_id"].toInt(), 4);
    EXPECT_TRUE(m[0]["note"].isNull());
    // created_at comes from the posting's time, which is the fixture's fixed clock.
    EXPECT_EQ(m[0]["created_at"].toText(), localIsoText(fixedTime()));
    EXPECT_EQ(m[1]["reference_type"].toText(), "stocktake");
    EXPECT_TRUE(m[1]["user_id"].isNull());
}

TEST(AverageCost, Formulas) {
    struct Case {
        const char* what;
        bool purchase;
        double q, k, b, u, expected;
    };
    // Purchases: 10 at 4 plus 10 at 6 is 100 over 20, so 5; a purchase that only brings negative
    // stock to zero or above takes the line's cost. Removals: 20 at 5 is 100, and removing 10 at 6
    // leaves 40 over 10, so 4. Removing all or more gives 0, as does 10 at 1 less 5 at 4, which
    // would be -10.
    const Case cases[] = {
        {"10 at 4 plus 10 at 6", true, 10, 4, 10, 6, 5},
        {"from empty stock", true, 0, 0, 5, 3, 3},
        {"negative stock brought to zero takes the line cost", true, -3, 9, 3, 2, 2},
        {"negative stock brought above zero costs the line cost, never below 0", true, -2, 10, 4, 3, 3},
        {"stock still negative after the purchase", true, -10, 10, 4, 3, 3},
        {"returning the 10 at 6 brings cost back to 4", false, 20, 5, 10, 6, 4},
        {"returning everything", false, 10, 5, 10, 5, 0},
        {"returning more than the stock", false, 5, 5, 8, 5, 0},
        {"a negative result is limited to 0", false, 10, 1, 5, 4, 0},
    };
    for (const auto& c : cases) {
        const double got = c.purchase ? averageCostAfterPurchase(c.q, c.k, c.b, c.u)
                                      : averageCostAfterPurchaseRemoval(c.q, c.k, c.b, c.u);
        // EXPECT_DOUBLE_EQ allows only a few ulps of difference, so the formulas must give these
        // values almost exactly.
        EXPECT_DOUBLE_EQ(got, c.expected) << c.what;
    }
}

}  // namespace
}  // namespace tavlo::test
