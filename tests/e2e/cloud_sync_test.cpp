// Two shop computers linked to one cloud store through the real tavlo-cloud
// service and driven by the real tavlo-cli: after their sync cycles both hold
// the same books, also when the service goes away, an answer is lost or a
// page arrives before what it refers to.

#include <gtest/gtest.h>

#include "e2e/cloud_support.h"
#include "support/temp_env.h"

namespace tavlo::test::cloud {
namespace {

// Both devices' view of what must be equal after convergence.
Json books(Device& d) {
    // Opens the device's store file directly rather than asking the CLI, so the comparison sees
    // what each device has committed. Every part is ordered by sync_uuid or reference_no, never by
    // local id, because each device numbers its own rows. Products are limited to skus starting
    // with T-, the prefix of every product this test creates.
    SqliteFile db(d.storeFile());
    Json j = Json::object();
    j["products"] = db.rows(
        "SELECT sync_uuid, name, sku, sale_price, cost_price, quantity FROM products WHERE sku LIKE 'T-%' "
        "ORDER BY sync_uuid");
    j["customers"] = db.rows("SELECT sync_uuid, name, balance FROM customers ORDER BY sync_uuid");
    j["suppliers"] = db.rows("SELECT sync_uuid, name, balance FROM suppliers ORDER BY sync_uuid");
    j["sales"] = db.rows("SELECT sync_uuid, total, paid, status FROM sales ORDER BY sync_uuid");
    // Each item is keyed by its sale's sync_uuid through the join, because sale_id is a local id
    // and differs between the two devices.
    j["sale_items"] = db.rows(
        "SELECT s.sync_uuid, i.sync_uuid, i.quantity, i.total FROM sale_items i JOIN sales s ON s.id = i.sale_id "
        "ORDER BY i.sync_uuid");
    j["purchases"] = db.rows("SELECT sync_uuid, total, paid FROM purchases ORDER BY sync_uuid");
    j["sale_returns"] = db.rows("SELECT sync_uuid, total, refund_amount FROM sale_returns ORDER BY sync_uuid");
    j["purchase_returns"] = db.rows("SELECT sync_uuid, total, refund_amount FROM purchase_returns ORDER BY sync_uuid");
    // Customer and supplier payments are compared as ledger rows picked out by their reference_no
    // prefix, CP- and SP-, and identified by that reference rather than by sync_uuid.
    j["customer_payments"] = db.rows(
        "SELECT reference_no, credit FROM customer_ledger WHERE reference_no LIKE 'CP-%' ORDER BY reference_no");
    j["supplier_payments"] = db.rows(
        "SELECT reference_no, debit FROM supplier_ledger WHERE reference_no LIKE 'SP-%' ORDER BY reference_no");
    j["expenses"] = db.rows("SELECT sync_uuid, category, amount FROM expenses ORDER BY sync_uuid");
    j["closings"] = db.rows("SELECT sync_uuid, counted_amount FROM cash_closings ORDER BY sync_uuid");
    j["stocktakes"] = db.rows("SELECT sync_uuid, status FROM stocktakes ORDER BY sync_uuid");
    return j;
}

// Looks up one row's local id on a device. When the query gives no integer, it records a non-fatal
// failure and returns -1, so the test goes on and fails later with a visible cause.
std::int64_t localId(Device& d, const std::string& table, const std::string& where) {
    SqliteFile db(d.storeFile());
    const Json id = db.scalar("SELECT id FROM " + table + " WHERE " + where);
    EXPECT_TRUE(id.is_number_integer()) << table << " " << where;
    return id.is_number_integer() ? id.get<std::int64_t>() : -1;
}

// Turns a device's local id into the sync_uuid that every device shares. The id is written into
// the SQL text, so it must be a plain integer.
std::string syncUuid(Device& d, const std::string& table, std::int64_t id) {
    SqliteFile db(d.storeFile());
    return db.scalar("SELECT sync_uuid FROM " + table + " WHERE id = " + std::to_string(id)).get<std::string>();
}

// Builds saveSale arguments with a one-line cart. customerId is JSON null for a walk-in sale, and
// the price mode is always retail.
Json sale(std::optional<std::int64_t> customer, const std::string& name, std::int64_t product, double qty, double paid,
          const std::string& method) {
    return Json{{"customerId", customer ? Json(*customer) : Json(nullptr)},
                {"customerName", name},
                {"items", Json::array({Json{{"product_id", product}, {"cart_quantity", qty}}})},
                {"paymentMethod", method},
                {"priceMode", "retail"},
                {"paid", paid},
                {"userId", 1}};
}

// Equal books, compared part by part so that a difference names its part.
void expectSameBooks(Device& a, Device& b) {
    // Walks A's parts and looks up each one by name in B. The rows are compared as dumped strings,
    // so a number stored as an integer on one side and as a real on the other counts as a
    // difference.
    const Json booksA = books(a);
    const Json booksB = books(b);
    for (const auto& [part, rows] : booksA.items()) EXPECT_EQ(booksB[part].dump(), rows.dump()) << part;
}

class CloudSyncTest : public ::testing::Test {
protected:
    // The cloud database sits under the temporary dir, and the same path is given to
    // CloudAccount::create and to the server.
    fs::path cloudDb() const { return tmp_.path() / "cloud" / "cloud.db"; }
    TempDir tmp_;
};

TEST_F(CloudSyncTest, TwoDevicesConvergeOverSeveralCycles) {
    // The third argument, 2, is what accountDetails later reports as maxDevices. Both devices
    // below fill that limit.
    const CloudAccount account = CloudAccount::create(cloudDb(), "متجر النور", 2);
    CloudServer server(cloudDb());
    Device a(tmp_.path() / "a", server.url());
    Device b(tmp_.path() / "b", server.url());

    const Json sa = a.login(account.storeId, "owner", "owner-pass-1");
    const Json sb = b.login(account.storeId, "cashier", "cashier-pass-2");
    // Asserted, not expected: if A got no deviceId, the comparison below would pass on two empty
    // strings.
    ASSERT_FALSE(sa.value("deviceId", "").empty());
    // One computer, two stores: the installations tell them apart.
    EXPECT_NE(sa.value("deviceId", ""), sb.value("deviceId", ""));

    // The catalogue is made on A.
    const auto t1 = a.ok("saveProduct", {{"values", {{"name", "أرز"}, {"sku", "T-1"}, {"sale_price", 10.0},
                                                     {"cost_price", 6.0}, {"quantity", 50.0}}},
                                         {"userId", 1}})
                        .get<std::int64_t>();
    const auto t2 = a.ok("saveProduct", {{"values", {{"name", "سكر"}, {"sku", "T-2"}, {"sale_price", 4.0},
                                                     {"cost_price", 2.0}, {"quantity", 30.0}}},
                                         {"userId", 1}})
                        .get<std::int64_t>();
    const auto customer =
        a.ok("saveParty", {{"values", {{"name", "نور"}}}, {"type", "customer"}, {"userId", 1}}).get<std::int64_t>();
    const auto supplier = a.ok("saveParty", {{"values", {{"name", "مورد الشمال"}}}, {"type", "supplier"}, {"userId", 1}})
                              .get<std::int64_t>();
    // A's sync pushes the catalogue, and B's sync pulls it. B must sync after A or it would find
    // nothing.
    EXPECT_EQ(a.sync().value("state", ""), "synced");
    EXPECT_EQ(b.sync().value("state", ""), "synced");

    // B knows the catalogue under its own local ids.
    const auto bT1 = localId(b, "products", "sync_uuid = '" + syncUuid(a, "products", t1) + "'");
    const auto bT2 = localId(b, "products", "sync_uuid = '" + syncUuid(a, "products", t2) + "'");
    const auto bCustomer = localId(b, "customers", "sync_uuid = '" + syncUuid(a, "customers", customer) + "'");
    const auto bSupplier = localId(b, "suppliers", "sync_uuid = '" + syncUuid(a, "suppliers", supplier) + "'");

    // Postings on A.
    const auto aSale = a.ok("saveSale", sale(customer, "نور", t1, 3, 10, "آجل"))["id"].get<std::int64_t>();
    const auto aPurchase =
        a.ok("createPurchase", {{"supplierId", supplier},
                                {"items", Json::array({Json{{"product_id", t2}, {"quantity", 10.0}, {"cost_price", 2.0}}})},
                                {"paid", 5.0},
                                {"userId", 1}})["id"]
            .get<std::int64_t>();
    a.ok("customerPayment", {{"customerId", customer}, {"saleIds", Json::array({aSale})}, {"userId", 1}, {"amount", 8.0}});
    a.ok("addExpense", {{"category", "نقل"}, {"expenseDate", "2026-12-16T10:00:00.000"}, {"note", ""}, {"userId", 1},
                        {"amount", 4.0}});
    a.ok("cashAdjustment", {{"description", "إيداع"}, {"type", "قبض"}, {"userId", 1}, {"amount", 20.0}});
    // The purchase has a single line, so this query finds exactly one purchase_items row to return
    // against.
    const auto purchaseItem = localId(a, "purchase_items", "purchase_id = " + std::to_string(aPurchase));
    a.ok("returnPurchase", {{"items", Json::array({Json{{"purchase_item_id", purchaseItem}, {"quantity", 1.0}}})},
                            {"note", ""},
                            {"purchaseId", aPurchase},
                            {"userId", 1},
                            {"refund", 2.0}});
    // A pushes its postings and B pulls them before B starts posting, so B's work is laid on top
    // of A's.
    a.sync();
    b.sync();

    // Postings on B, some on what A made.
    const auto bCash = b.ok("saveSale", sale(std::nullopt, "عميل نقدي", bT2, 2, 8, "نقدي"))["id"].get<std::int64_t>();
    // A second sale to the shared customer, on account with 0 paid, made under B's local ids.
    b.ok("saveSale", sale(bCustomer, "نور", bT1, 1, 0, "آجل"));
    const auto saleItem = localId(b, "sale_items", "sale_id = " + std::to_string(bCash));
    b.ok("returnSale", {{"items", Json::array({Json{{"sale_item_id", saleItem}, {"quantity", 1.0}}})},
                        {"saleId", bCash},
                        {"userId", 1},
                        {"refund", 4.0}});
    b.ok("supplierPayment", {{"supplierId", bSupplier}, {"userId", 1}, {"amount", 3.0}});
    // Counts T-2 at 35. A posts nothing more on T-2 afterwards, so the count holds on both
    // devices.
    b.ok("confirmStocktake", {{"counts", Json::array({Json{{"product_id", bT2}, {"counted_quantity", 35.0}}})},
                              {"userId", 1}});
    b.ok("closeCashbox", {{"note", "نهاية اليوم"}, {"userId", 1}, {"counted", 30.0}});
    // And more on A while B's work is still unsent. (Not of the product B
    // counted: a received stocktake sets the counted quantity, so a sale of
    // that product made elsewhere before the count arrives is not in it.)
    a.ok("saveSale", sale(std::nullopt, "عميل نقدي", t1, 1, 10, "نقدي"));

    // Several cycles, in turn.
    for (int round = 0; round < 3; ++round) {
        a.sync();
        b.sync();
    }
    const Json endA = a.sync();
    const Json endB = b.sync();
    EXPECT_EQ(endA.value("state", ""), "synced") << endA.dump();
    EXPECT_EQ(endB.value("state", ""), "synced") << endB.dump();

    expectSameBooks(a, b);
    const Json booksA = books(a);
    // Four sales: A's sale to the customer, B's walk-in sale, B's sale on account and A's last
    // walk-in sale.
    EXPECT_EQ(booksA["sales"].size(), 4u);
    EXPECT_EQ(booksA["purchases"].size(), 1u);
    EXPECT_EQ(booksA["customer_payments"].size(), 1u);
    EXPECT_EQ(booksA["closings"].size(), 1u);
    // Each device computes its cash balance through its own CLI, so equal answers show that every
    // cash effect arrived on both.
    EXPECT_EQ(b.ok("cashBalance"), a.ok("cashBalance"));

    // The service knows both devices, their cursors and last syncs.
    const Json devices = a.ok("linkedDevices");
    // Asserted so the loop below cannot pass over an empty list. The pending count of 0 means the
    // service holds no unsent operations for either device.
    ASSERT_EQ(devices["items"].size(), 2u) << devices.dump();
    for (const Json& d : devices["items"]) {
        EXPECT_TRUE(d["last_sync_at"].is_string()) << d.dump();
        EXPECT_EQ(d.value("pending_operations", -1), 0) << d.dump();
    }
    const Json me = b.ok("accountDetails");
    EXPECT_EQ(me["store"].value("name", ""), "متجر النور");
    EXPECT_EQ(me["subscription"].value("linkedDevices", 0), 2);
    EXPECT_EQ(me["subscription"].value("maxDevices", 0), 2);

    // SIGTERM ends the service cleanly.
    const ProcessResult stopped = server.stop();
    // stop() hands back the server's process result; a clean stop means it exited normally with
    // code 0.
    EXPECT_TRUE(stopped.exited && stopped.exitCode == 0) << stopped.describe();
}

TEST_F(CloudSyncTest, ConvergesThroughARestartALostAnswerAndAnEarlyPage) {
    // The device limit here is 3, above the two devices that link below.
    const CloudAccount account = CloudAccount::create(cloudDb(), "متجر", 3);
    auto server = std::make_unique<CloudServer>(cloudDb());
    // The devices know only the proxy's url. The proxy can therefore drop answers, hold back pages
    // and survive a server restart without the devices being told a new address.
    FaultProxy proxy(server->port());
    Device a(tmp_.path() / "a", proxy.url());
    Device b(tmp_.path() / "b", proxy.url());
    a.login(account.storeId, "owner", "owner-pass-1");
    // Both devices log in as the same owner; they are still linked as two separate devices.
    b.login(account.storeId, "owner", "owner-pass-1");

    const auto product = a.ok("saveProduct", {{"values", {{"name", "شاي"}, {"sku", "T-1"}, {"sale_price", 5.0},
                                                          {"cost_price", 3.0}, {"quantity", 40.0}}},
                                              {"userId", 1}})
                             .get<std::int64_t>();
    const auto customer =
        a.ok("saveParty", {{"values", {{"name", "سليم"}}}, {"type", "customer"}, {"userId", 1}}).get<std::int64_t>();
    a.sync();
    b.sync();

    // The service stops in the middle of the day: work goes on, the cycle is offline.
    server->stop();
    // 4 units at 5 is 20, all charged to the customer with nothing paid.
    const auto saleId = a.ok("saveSale", sale(customer, "سليم", product, 4, 0, "آجل"))["id"].get<std::int64_t>();
    EXPECT_EQ(a.sync().value("state", ""), "offline");
    EXPECT_EQ(b.sync().value("state", ""), "offline");
    server->start();
    // The restarted server may listen on another port, so the proxy is pointed at it again before
    // the next sync.
    proxy.setUpstream(server->port());
    EXPECT_EQ(a.sync().value("state", ""), "synced");

    // The answer of a push is lost after the service applied it: the client
    // sends the same operation again and nothing is doubled.
    a.ok("customerPayment", {{"customerId", customer}, {"saleIds", Json::array({saleId})}, {"userId", 1}, {"amount", 7.0}});
    // The service applies the push, but A never sees the answer. A therefore reports offline and
    // still counts the payment as one pending operation.
    proxy.loseNextPushAnswer();
    const Json lost = a.sync();
    EXPECT_EQ(lost.value("state", ""), "offline") << lost.dump();
    EXPECT_EQ(lost.value("pendingCount", -1), 1) << lost.dump();
    // The retry sends the same operation again. The check on the cloud database below shows only
    // one customer_payment operation was stored.
    EXPECT_EQ(a.sync().value("state", ""), "synced");
    {
        // The inner block closes the cloud database file before the next sync runs.
        SqliteFile cloud(cloudDb());
        EXPECT_EQ(cloud.scalar("SELECT COUNT(*) FROM operations WHERE entity_type = 'customer_payment'"), Json(1));
    }
    EXPECT_EQ(b.sync().value("state", ""), "synced");

    // A page whose customer has not arrived yet is refused as a whole and
    // pulled again until the customer is there.
    const auto late =
        a.ok("saveParty", {{"values", {{"name", "متأخر"}}}, {"type", "customer"}, {"userId", 1}}).get<std::int64_t>();
    a.ok("customerManualMovement",
         {{"customerId", late}, {"debit", true}, {"note", "رصيد سابق"}, {"userId", 1}, {"amount", 12.0}});
    EXPECT_EQ(a.sync().value("state", ""), "synced");
    // From here the proxy keeps customer entries out of B's pulls, so the ledger movement reaches
    // B before the customer it refers to.
    proxy.holdBack("customer");
    // Two rounds show the refusal repeats. Each time B reports error, and no CM- ledger row has
    // been written, so nothing of the page was kept.
    for (int i = 0; i < 2; ++i) {
        const Json refused = b.sync();
        EXPECT_EQ(refused.value("state", ""), "error") << refused.dump();
        SqliteFile db(b.storeFile());
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM customer_ledger WHERE reference_no LIKE 'CM-%'"), Json(0));
    }
    proxy.release();
    // Once released, the customer and its movement arrive together and the pull succeeds.
    EXPECT_EQ(b.sync().value("state", ""), "synced");

    expectSameBooks(a, b);
    SqliteFile db(b.storeFile());
    // A balance of exactly 12 shows the movement was applied once, after the customer existed.
    EXPECT_EQ(db.scalar("SELECT balance FROM customers WHERE name = 'متأخر'"), Json(12.0));
    // B also holds a single CP- row, so the payment A sent twice is counted once on B.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM customer_ledger WHERE reference_no LIKE 'CP-%'"), Json(1));
}

}  // namespace
}  // namespace tavlo::test::cloud
