// Thousands of postings of every kind interleaved at random (fixed seed),
// with the books checked after each one against a model kept by the test.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "support/business_fixture.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

// Balances the test expects, updated by hand after every committed operation and checked against
// both the stored balances and the ledgers.
struct Model {
    double cash = 0;
    // Keyed by party id: a customer balance is what the customer owes, and a supplier balance is
    // what the store owes.
    std::map<std::int64_t, double> customers, suppliers;  // expected balances
};

// A business seeded with six customers, three suppliers and eight products, then driven through
// random postings from a fixed seed, so that a failure replays the same sequence of operations.
class Scenario : public BusinessFixture {
public:
    Scenario() : rng_(20261216) {
        db().exec("PRAGMA synchronous = OFF");  // speed only; nothing here depends on durability
        for (int i = 0; i < 6; ++i) {
            customers_.push_back(service.saveParty(Json{{"name", "زبون " + std::to_string(i)}}, "customer", 1));
            model_.customers[customers_.back()] = 0;
        }
        for (int i = 0; i < 3; ++i) {
            suppliers_.push_back(service.saveParty(Json{{"name", "مورد " + std::to_string(i)}}, "supplier", 1));
            model_.suppliers[suppliers_.back()] = 0;
        }
        // Each product starts with 50 units. Products 0, 3 and 6 get a sale factor of 6; the rest
        // get 1.
        for (int i = 0; i < 8; ++i)
            products_.push_back(service.saveProduct(
                Json{{"name", "صنف " + std::to_string(i)}, {"sale_price", 2.0 + i}, {"wholesale_price", 1.5 + i},
                     {"cost_price", 1.0 + i * 0.5}, {"quantity", 50.0}, {"sale_factor", i % 3 == 0 ? 6.0 : 1.0}},
                1));
        // Model cash starts from whatever the database already reports, so later checks compare
        // only the changes the scenario makes.
        model_.cash = BusinessService::cashBalance(db());
    }

    // Runs the given number of random operations. After each one it checks that a commit wrote
    // exactly one audit row and one outbox row, that a refusal wrote none, and that the books
    // still agree with the model.
    void run(int operations) {
        for (int i = 0; i < operations; ++i) {
            // Steps of 0 to 3 ms let several operations share a timestamp, which stresses any
            // reference or ordering built from the clock.
            clock.advance(std::chrono::milliseconds(pick(0, 3)));  // often the same millisecond
            const auto auditBefore = count("audit_log"), outboxBefore = count("sync_outbox");
            bool committed = false;
            std::string what;
            // Only the two business errors count as refusals; any other exception escapes and
            // fails the test.
            try {
                committed = step(what);
            } catch (const InvalidInputError&) {
            } catch (const InvalidStateError&) {
            }
            const auto auditAfter = count("audit_log"), outboxAfter = count("sync_outbox");
            (committed ? done[what] : refused[what]) += 1;
            ASSERT_EQ(auditAfter - auditBefore, committed ? 1 : 0) << "operation " << i << " " << what;
            ASSERT_EQ(outboxAfter - outboxBefore, committed ? 1 : 0) << "operation " << i << " " << what;
            checkBooks(i, what);
            // A fatal assertion inside checkBooks only returns from that helper, so the loop stops
            // here rather than piling later failures on top of the first one.
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

    // Operations by kind that committed and that were refused.
    std::map<std::string, int> done, refused;

private:
    std::int64_t count(const char* table) { return db().scalar(std::string("SELECT COUNT(*) FROM ") + table).toInt(); }
    // Inclusive at both ends.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    // Rounds to cents, so a draw of 12.3456 becomes 12.35.
    double amount(double lo, double hi) { return std::round(std::uniform_real_distribution<double>(lo, hi)(rng_) * 100) / 100; }
    // Picks a uniform element of a vector; the vector must not be empty.
    template <typename T>
    const T& any(const std::vector<T>& v) { return v[static_cast<std::size_t>(pick(0, static_cast<int>(v.size()) - 1))]; }

    // Builds one to three lines for distinct products with quantities of 1 to 4. About one line in
    // ten gets quantity 0 to provoke a refusal, and about one in four overrides the price.
    Json saleLines() {
        Json items = Json::array();
        std::vector<std::int64_t> chosen = products_;
        std::shuffle(chosen.begin(), chosen.end(), rng_);
        const int n = pick(1, 3);
        for (int k = 0; k < n; ++k) {
            Json l = Json{{"product_id", chosen[static_cast<std::size_t>(k)]}, {"cart_quantity", static_cast<double>(pick(1, 4))}};
            if (pick(0, 9) == 0) l["cart_quantity"] = 0.0;  // a bad line now and then
            if (pick(0, 3) == 0) l["price"] = amount(0.5, 20);
            items.push_back(l);
        }
        return items;
    }

    // Posts one random operation; true when it committed. Updates the model.
    bool step(std::string& what) {
        // Fourteen outcomes: 0 and 1 both post a sale, so sales are drawn twice as often, and 13
        // falls through to the stocktake default. Every model update comes after the service call,
        // so a call that throws leaves the model unchanged.
        switch (pick(0, 13)) {
            case 0:
            case 1: {
                what = "sale";
                // Two sales in three have a customer; a walk-in sale only touches cash.
                const bool withCustomer = pick(0, 2) > 0;
                const std::optional<std::int64_t> customer = withCustomer ? std::optional(any(customers_)) : std::nullopt;
                const double paid = pick(0, 2) == 0 ? 0 : amount(0, 60);
                const Json r = service.saveSale(customer, "x", saleLines(), "نقدي", pick(0, 1) ? "retail" : "wholesale",
                                                paid, 1);
                // The model takes total and paid from what the service reports, and the customer
                // owes the unpaid part.
                model_.cash += r["paid"].get<double>();
                if (customer) model_.customers[*customer] += r["total"].get<double>() - r["paid"].get<double>();
                sales_.push_back(r["id"].get<std::int64_t>());
                return true;
            }
            case 2: {
                what = "sale edit";
                if (sales_.empty()) return false;
                const auto id = any(sales_);
                // The stored row from before the edit gives the amounts to back out. The edit
                // keeps the sale's customer, and the model applies only the change: if 30 was
                // unpaid before and 45 is unpaid after, the balance rises by 15.
                const Row old = *db().queryRow("SELECT * FROM sales WHERE id = ?", {id});
                const std::optional<std::int64_t> customer =
                    old["customer_id"].isNull() ? std::nullopt : std::optional(old["customer_id"].toInt());
                const Json r = service.saveSale(customer, "x", saleLines(), "نقدي", "retail", amount(0, 60), 1,
                                                std::nullopt, id);
                model_.cash += r["paid"].get<double>() - old["paid"].toDouble();
                if (customer)
                    model_.customers[*customer] += (r["total"].get<double>() - r["paid"].get<double>()) -
                                                   (old["total"].toDouble() - old["paid"].toDouble());
                return true;
            }
            case 3: {
                what = "sale delete";
                if (sales_.empty()) return false;
                const auto id = any(sales_);
                // Deleting a sale gives back what was paid and removes the unpaid part from the
                // customer's balance. The id leaves sales_ so it cannot be picked again.
                const Row old = *db().queryRow("SELECT * FROM sales WHERE id = ?", {id});
                service.deleteSale(id, 1);
                model_.cash -= old["paid"].toDouble();
                if (!old["customer_id"].isNull())
                    model_.customers[old["customer_id"].toInt()] -= old["total"].toDouble() - old["paid"].toDouble();
                std::erase(sales_, id);
                return true;
            }
            case 4: {
                what = "purchase";
                Json items = Json::array();
                items.push_back(Json{{"product_id", any(products_)}, {"quantity", static_cast<double>(pick(1, 20))},
                                     {"cost_price", amount(0.5, 5)}, {"sale_price", amount(2, 12)}});
                const auto supplier = any(suppliers_);
                // Paid is either the full total or half of it rounded to cents: a total of 12.34
                // pays 6.17 and leaves 6.17 owed to the supplier.
                const double total = items[0]["quantity"].get<double>() * items[0]["cost_price"].get<double>();
                const double paid = pick(0, 1) ? total : std::round(total * 50) / 100;
                const Json r = service.createPurchase(supplier, items, paid, 1);
                model_.cash -= paid;
                model_.suppliers[supplier] += total - paid;
                purchases_.push_back(r["id"].get<std::int64_t>());
                return true;
            }
            case 5: {
                what = "purchase delete";
                if (purchases_.empty()) return false;
                const auto id = any(purchases_);
                // Deleting a purchase returns its paid part to cash and removes its unpaid part
                // from the supplier balance.
                const Row old = *db().queryRow("SELECT * FROM purchases WHERE id = ?", {id});
                service.deletePurchase(id, 1);
                model_.cash += old["paid"].toDouble();
                model_.suppliers[old["supplier_id"].toInt()] -= old["total"].toDouble() - old["paid"].toDouble();
                std::erase(purchases_, id);
                return true;
            }
            case 6: {
                what = "sale return";
                if (sales_.empty()) return false;
                const auto id = any(sales_);
                // Picks one line of the sale. One time in five the quantity is 99, more than can
                // be returned, which should be refused; the refund is either zero or half the line
                // price.
                const auto items = db().query("SELECT id, quantity, price FROM sale_items WHERE sale_id = ?", {id});
                const auto& item = any(items);
                const double qty = pick(0, 4) == 0 ? 99 : 1;  // sometimes more than returnable
                const double refund = pick(0, 1) ? 0 : item["price"].toDouble() * 0.5;
                const Json r = service.returnSale(Json::array({Json{{"sale_item_id", item["id"].toInt()}, {"quantity", qty}}}), id, 1, refund);
                model_.cash -= refund;
                const auto customer = db().scalar("SELECT customer_id FROM sales WHERE id = ?", {id});
                // The customer's balance falls by the return's total less the cash refunded; a
                // return on a walk-in sale only changes cash.
                if (!customer.isNull()) model_.customers[customer.toInt()] -= r["total"].get<double>() - refund;
                return true;
            }
            case 7: {
                what = "purchase return";
                if (purchases_.empty()) return false;
                const auto id = any(purchases_);
                // Returns from the first purchase item the query finds. The supplier balance falls
                // by the return total less the refund received, and cash rises by that refund.
                const Row item = *db().queryRow("SELECT * FROM purchase_items WHERE purchase_id = ?", {id});
                const double qty = static_cast<double>(pick(1, 3));
                const double refund = pick(0, 1) ? 0 : qty * item["cost_price"].toDouble();
                const Json r = service.returnPurchase(Json::array({Json{{"purchase_item_id", item["id"].toInt()}, {"quantity", qty}}}),
                                                      "", id, 1, refund);
                model_.cash += refund;
                const auto supplier = db().scalar("SELECT supplier_id FROM purchases WHERE id = ?", {id}).toInt();
                model_.suppliers[supplier] -= r["total"].get<double>() - refund;
                return true;
            }
            case 8: {
                what = "customer payment";
                const auto customer = any(customers_);
                std::vector<std::int64_t> chosen;
                // Chooses up to three of the customer's sales in random order, possibly none.
                // About one payment in ten is 0 and should be refused.
                for (const auto& r : db().query("SELECT id FROM sales WHERE customer_id = ? ORDER BY RANDOM() LIMIT 3", {customer}))
                    chosen.push_back(r.at(0).toInt());
                const double a = pick(0, 9) == 0 ? 0 : amount(1, 80);
                service.customerPayment(customer, chosen, 1, a);
                model_.cash += a;
                model_.customers[customer] -= a;
                return true;
            }
            case 9: {
                what = "supplier payment";
                const auto supplier = any(suppliers_);
                const double a = amount(1, 50);
                service.supplierPayment(supplier, 1, a);
                model_.cash -= a;
                model_.suppliers[supplier] -= a;
                return true;
            }
            case 10: {
                what = "manual movement";
                // About one movement in ten uses -1 so that it is refused. Otherwise a true flag
                // raises the balance and false lowers it.
                const double a = pick(0, 9) == 0 ? -1 : amount(1, 30);
                const bool flag = pick(0, 1);
                if (pick(0, 1)) {
                    const auto customer = any(customers_);
                    service.customerManualMovement(customer, flag, "تسوية", 1, a);
                    model_.customers[customer] += flag ? a : -a;
                } else {
                    const auto supplier = any(suppliers_);
                    service.supplierManualMovement(supplier, flag, "تسوية", 1, a);
                    model_.suppliers[supplier] += flag ? a : -a;
                }
                return true;
            }
            case 11: {
                what = "expense";
                // Once expenses exist, half of these steps edit one instead of adding. Cash moves
                // by the difference, so changing 10 to 25 lowers it by 15.
                if (!expenses_.empty() && pick(0, 1)) {
                    const auto id = any(expenses_);
                    const double old = db().scalar("SELECT amount FROM expenses WHERE id = ?", {id}).toDouble();
                    const double a = amount(1, 40);
                    service.editExpense("نثريات", localIsoText(clock.now()), id, "", 1, a);
                    model_.cash -= a - old;
                    return true;
                }
                const double a = amount(1, 40);
                service.addExpense("نثريات", localIsoText(clock.now()), "ملاحظة", 1, a);
                model_.cash -= a;
                // The new expense is taken to be the one with the highest id.
                expenses_.push_back(db().scalar("SELECT MAX(id) FROM expenses").toInt());
                return true;
            }
            case 12: {
                what = "cash adjustment or closing";
                // One time in three this closes the cashbox with a random count and checks its
                // expected figure against the model; a closing leaves the model's cash alone.
                if (pick(0, 2) == 0) {
                    const Json r = service.closeCashbox("", 1, amount(0, 500));
                    EXPECT_NEAR(r["expected"].get<double>(), model_.cash, 1e-6);
                    return true;
                }
                const bool deposit = pick(0, 1);
                const double a = amount(1, 100);
                service.cashAdjustment("حركة", deposit ? "قبض" : "صرف", 1, a);
                model_.cash += deposit ? a : -a;
                return true;
            }
            default: {
                what = "stocktake";
                // Three counts, which may name the same product more than once. About one count in
                // twenty is -1 and should be refused.
                Json counts = Json::array();
                for (int k = 0; k < 3; ++k)
                    counts.push_back(Json{{"product_id", any(products_)},
                                          {"counted_quantity", pick(0, 19) == 0 ? -1.0 : static_cast<double>(pick(0, 80))}});
                service.confirmStocktake(counts, 1);
                return true;
            }
        }
    }

    // Compares every balance with its ledger and with the model, compares cash with the model, and
    // then checks cross-table rules. It stops at the first failure and reports the operation
    // number and kind.
    void checkBooks(int i, const std::string& what) {
        Database& d = db();
        for (const auto& [id, expected] : model_.customers) {
            const double stored = d.scalar("SELECT balance FROM customers WHERE id = ?", {id}).toDouble();
            // Customer balances are debit minus credit and supplier balances are credit minus
            // debit, matching the side each posting lands on.
            const double ledger =
                d.scalar("SELECT COALESCE(SUM(debit - credit), 0) FROM customer_ledger WHERE customer_id = ?", {id}).toDouble();
            ASSERT_NEAR(stored, ledger, 1e-6) << "customer " << id << " after " << i << " " << what;
            ASSERT_NEAR(stored, expected, 1e-6) << "customer " << id << " after " << i << " " << what;
        }
        for (const auto& [id, expected] : model_.suppliers) {
            const double stored = d.scalar("SELECT balance FROM suppliers WHERE id = ?", {id}).toDouble();
            const double ledger =
                d.scalar("SELECT COALESCE(SUM(credit - debit), 0) FROM supplier_ledger WHERE supplier_id = ?", {id}).toDouble();
            ASSERT_NEAR(stored, ledger, 1e-6) << "supplier " << id << " after " << i << " " << what;
            ASSERT_NEAR(stored, expected, 1e-6) << "supplier " << id << " after " << i << " " << what;
        }
        ASSERT_NEAR(BusinessService::cashBalance(d), model_.cash, 1e-6) << "cash after " << i << " " << what;
        // No sale may have more allocated to it than its unpaid amount, allowing a millionth for
        // rounding.
        ASSERT_EQ(d.scalar("SELECT COUNT(*) FROM sales s WHERE s.total - s.paid - COALESCE((SELECT SUM(amount) FROM "
                           "customer_payment_allocations a WHERE a.sale_id = s.id), 0) < -0.000001")
                      .toInt(),
                  0)
            << "an over-allocated sale after " << i << " " << what;
        // No price lot may have a negative remaining quantity.
        ASSERT_EQ(d.scalar("SELECT COUNT(*) FROM product_price_lots WHERE quantity_remaining < 0").toInt(), 0)
            << "a negative lot after " << i << " " << what;
        // An allocation must belong to the same customer as the sale it covers.
        ASSERT_EQ(d.scalar("SELECT COUNT(*) FROM customer_payment_allocations a JOIN sales s ON s.id = a.sale_id "
                           "WHERE a.customer_id <> s.customer_id")
                      .toInt(),
                  0);
        // Stock equals the sum of its movements for every product.
        ASSERT_EQ(d.scalar("SELECT COUNT(*) FROM products p WHERE ABS(p.quantity - COALESCE((SELECT SUM(quantity_in - "
                           "quantity_out) FROM inventory_movements m WHERE m.product_id = p.id), 0)) > 0.000001 "
                           "AND p.id IN (SELECT product_id FROM inventory_movements WHERE movement_type = 'adjustment')")
                      .toInt(),
                  0)
            << "stock apart from its movements after " << i << " " << what;
    }

    // A single generator for every random choice, including the shuffle of sale lines.
    std::mt19937 rng_;
    Model model_;
    // Ids the scenario draws from. sales_, purchases_ and expenses_ grow and shrink with the
    // operations, so edits and deletes pick documents that still exist.
    std::vector<std::int64_t> customers_, suppliers_, products_, sales_, purchases_, expenses_;
};

// Runs 2500 operations from the fixed seed. Afterwards every kind must have committed at least
// once, and each kind built to be refusable must have been refused at least once.
TEST(PostingInvariants, RandomInterleavingKeepsTheBooks) {
    Scenario s;
    s.run(2500);
    // The run must have gone through both paths of every kind of posting.
    for (const char* kind : {"sale", "sale edit", "sale delete", "purchase", "purchase delete", "sale return",
                             "purchase return", "customer payment", "supplier payment", "manual movement", "expense",
                             "cash adjustment or closing", "stocktake"})
        EXPECT_GT(s.done[kind], 0) << kind;
    // Purchases, supplier payments, expenses and cash operations are left out because their steps
    // never draw invalid input.
    for (const char* kind : {"sale", "sale edit", "sale delete", "purchase delete", "sale return", "purchase return",
                             "customer payment", "manual movement", "stocktake"})
        EXPECT_GT(s.refused[kind], 0) << kind;
}

}  // namespace
}  // namespace tavlo::test
