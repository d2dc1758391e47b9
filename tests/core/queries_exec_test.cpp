// The read queries and reports through `tavlo-cli exec`, answered in-process:
// names, arguments and the JSON shape of the results.

#include <gtest/gtest.h>

#include "core/queries_test_rows.h"
#include "support/exec_harness.h"
#include "support/temp_env.h"

namespace tavlo::test {
namespace {

using Exec = ExecHarness;

// The help operation lists objects holding an op name and its argument names, with a trailing "?"
// marking an optional argument. Each listed operation must be present with exactly these
// arguments. Operations not listed here are not checked.
TEST(QueriesExec, HelpListsEveryOperationWithItsArguments) {
    Exec e;
    std::map<std::string, Json> ops;
    for (const auto& op : e.ok("help")) ops[op["op"].get<std::string>()] = op["args"];
    const std::map<std::string, std::vector<std::string>> expected = {
        {"users", {"activeOnly?"}},
        {"hasUsers", {}},
        {"createUser", {"username", "displayName", "pin", "role", "permissions"}},
        {"updateUser", {"id", "username", "displayName", "pin?", "role", "permissions", "active"}},
        {"login", {"username", "pin"}},
        {"logout", {}},
        {"restoreSession", {}},
        {"products", {"query?", "category?", "sortBy?", "limit?", "offset?"}},
        {"customers", {"query?", "limit?", "offset?"}},
        {"suppliers", {"query?", "limit?", "offset?"}},
        {"sales", {"offset", "query"}},
        {"saleById", {"saleId"}},
        {"saleItems", {"saleId"}},
        {"purchases", {"offset"}},
        {"purchaseById", {"purchaseId"}},
        {"purchaseItems", {"purchaseId"}},
        {"purchaseReturnableItems", {"purchaseId"}},
        {"customerSales", {"customerId", "unpaidOnly?"}},
        {"customerLedger", {"customerId"}},
        {"supplierLedger", {"supplierId"}},
        {"inventoryMovements", {"offset"}},
        {"expenses", {"offset"}},
        {"cashEntries", {"offset"}},
        {"cashClosings", {}},
        {"auditLogs", {}},
        {"report", {"from", "to"}},
        {"cashBalance", {}},
        {"financialPosition", {}},
        {"totalCustomerDebt", {}},
    };
    for (const auto& [name, args] : expected) {
        ASSERT_TRUE(ops.count(name)) << name;
        EXPECT_EQ(ops[name], Json(args)) << name;
    }
}

// Rows are written directly into the harness database. The results checked are columns the queries
// compute or attach, not only the stored ones.
TEST(QueriesExec, RowsComeBackAsObjectsWithTheirComputedColumns) {
    Exec e;
    Database& db = e.db();
    const auto pen = db.scalar("SELECT id FROM products WHERE sku = 'P-002'").toInt();
    const auto customer = insertRow(db, "customers", {{"name", "هادي"}, {"balance", 30.0}, {"created_at", "2025-03-01T08:00:00.000"}});
    // The sale totals 50 with 20 paid, so its computed outstanding is 30. That also makes it count
    // as unpaid for customerSales with unpaidOnly.
    const auto sale = insertRow(db, "sales",
                                {{"invoice_no", "1"}, {"customer_id", customer}, {"customer_name", "هادي"}, {"total", 50.0},
                                 {"paid", 20.0}, {"payment_method", "آجل"}, {"cost_total", 20.0},
                                 {"created_at", "2025-03-02T10:00:00.000"}});
    insertRow(db, "sale_items", {{"sale_id", sale}, {"product_id", pen}, {"product_name", "قلم"}, {"quantity", 10.0},
                                 {"price", 5.0}, {"total", 50.0}, {"cost_price", 2.0}});

    // Each product comes back with a nested price_lots array. Its quantity is a JSON float even
    // when it holds a whole number.
    const Json products = e.ok("products", {{"query", "قلم"}, {"sortBy", "price"}, {"limit", 80}, {"offset", 0}});
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(products[0]["id"], pen);
    EXPECT_TRUE(products[0]["price_lots"].is_array());
    EXPECT_EQ(products[0]["price_lots"][0]["retail_price"], 1.25);
    EXPECT_TRUE(products[0]["quantity"].is_number_float());

    const Json sales = e.ok("sales", {{"offset", 0}, {"query", ""}});
    ASSERT_EQ(sales.size(), 1u);
    EXPECT_EQ(sales[0]["outstanding"], 30.0);
    EXPECT_EQ(e.ok("customerSales", {{"customerId", customer}, {"unpaidOnly", true}}).size(), 1u);
    EXPECT_EQ(e.ok("saleById", {{"saleId", sale}})["invoice_no"], "1");
    // A sale or purchase id with no row comes back as JSON null rather than as an error.
    EXPECT_EQ(e.ok("saleById", {{"saleId", sale + 1}}), nullptr);
    EXPECT_EQ(e.ok("saleItems", {{"saleId", sale}}).size(), 1u);
    EXPECT_EQ(e.ok("purchaseById", {{"purchaseId", 1}}), nullptr);
    EXPECT_EQ(e.ok("customers", {{"query", "هاد"}})[0]["balance"], 30.0);
    // No rows were written through the service, so the audit log is an empty array.
    EXPECT_EQ(e.ok("auditLogs"), Json::array());

    // The report covers March. It counts the one sale of 50 and lists best sellers by product name
    // with quantity and total.
    const Json report = e.ok("report", {{"from", "2025-03-01T00:00:00.000"}, {"to", "2025-03-31T00:00:00.000"}});
    EXPECT_EQ(report["sales"], 50.0);
    EXPECT_EQ(report["invoices"], 1);
    EXPECT_EQ(report["best"][0], (Json{{"product_name", "قلم"}, {"quantity", 10.0}, {"total", 50.0}}));
    EXPECT_EQ(e.ok("totalCustomerDebt"), 30.0);
    EXPECT_EQ(e.ok("cashBalance"), 0.0);  // the opening balance "0" and no cash rows
    EXPECT_TRUE(e.ok("cashBalance").is_number_float());
    EXPECT_EQ(e.ok("financialPosition")["revenue"], 50.0);
}

// Each case misses a required argument or gives one of the wrong JSON type: an offset or limit as
// a string, unpaidOnly as a string, or the report without "to". Each must come back as a failed
// response of kind "Error".
TEST(QueriesExec, MissingOrMistypedArgumentsAreClearErrors) {
    Exec e;
    const std::vector<std::pair<std::string, Json>> cases = {
        {"sales", {{"offset", 0}}},
        {"sales", {{"offset", "0"}, {"query", ""}}},
        {"saleById", Json::object()},
        {"products", {{"limit", "80"}}},
        {"customerSales", {{"customerId", 1}, {"unpaidOnly", "yes"}}},
        {"report", {{"from", "2025-03-01"}}},
    };
    for (const auto& [op, args] : cases) {
        // run returns the whole response envelope without failing the test, so the ok flag and
        // error kind can be inspected.
        const Json out = e.run(op, args);
        EXPECT_EQ(out["ok"], false) << op << " " << args.dump();
        EXPECT_EQ(out["error"]["kind"], "Error") << op << " " << args.dump();
    }
    // Both report arguments are present and are strings, but "yesterday" is not a date. That value
    // error is reported as InvalidInputError, unlike the shape errors above.
    const Json bad = e.run("report", {{"from", "yesterday"}, {"to", "2025-03-31"}});
    EXPECT_EQ(bad["error"]["kind"], "InvalidInputError");
}

}  // namespace
}  // namespace tavlo::test
