// Section deletion: what each section removes and keeps, the refusals and
// their order, and balances recomputed from what is left.

#include <gtest/gtest.h>

#include "core/backup_test_store.h"
#include "store/backup.h"
#include "support/store_inspect.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

// Adds to the populated store a backup service writing into its own temporary folder, a supplier
// payment that no purchase refers to, and readers the tests use to take snapshots before a
// deletion and compare them after it.
struct SectionStore : PopulatedStore {
    TempDir out;
    BackupService backup{store, out.path()};

    SectionStore() {
        // A payment to the supplier, apart from the purchase.
        service.post([&](Posting& p) {
            // Records a debit of 4 on the supplier ledger under reference SP-1; after purchases
            // are deleted it is the only supplier ledger row left, and so it sets the supplier
            // balance.
            return service._supplierEntry(p.tx, supplier, "payment", 0, "SP-1", 4.0, 0, "2025-03-16T09:00:00.000");
        });
    }
    std::int64_t count(const std::string& sql) { return db().scalar(sql).toInt(); }
    std::int64_t rows(const std::string& table) { return count("SELECT COUNT(*) FROM " + table); }
    std::vector<std::string> categories() {
        std::vector<std::string> out;
        // Cash rows are read in id order, so each expected category list checks both which rows
        // survive and the order they were inserted in.
        for (const auto& r : db().query("SELECT category FROM cash_entries ORDER BY id")) out.push_back(r.at(0).toText());
        return out;
    }
    // Snapshots of product quantities and of every lot column, compared whole after a deletion to
    // show that deleting documents moves no stock.
    Json stock() { return toJson(db().query("SELECT id, quantity FROM products ORDER BY id")); }
    Json lots() { return toJson(db().query("SELECT * FROM product_price_lots ORDER BY id")); }
};

TEST(SectionDeletion, SalesGoWithTheirReturnsMovementsCashAndLedgerRows) {
    SectionStore f;
    const Json stock = f.stock(), lots = f.lots();
    // Counted before the deletion and required to be non-zero, so the later equality shows that
    // other kinds of movement survive, not that the table was empty anyway.
    const auto otherMovements =
        f.count("SELECT COUNT(*) FROM inventory_movements WHERE reference_type NOT IN ('sale', 'sale_return')");
    ASSERT_GT(otherMovements, 0);
    f.backup.deleteSection("sales");

    for (const char* t : {"customer_payment_allocations", "sale_return_items", "sale_returns", "sale_items", "sales"})
        EXPECT_EQ(f.rows(t), 0) << t;
    // The later payment stays: the customer now holds a credit of 5.
    EXPECT_EQ(toJson(f.db().query("SELECT reference_type, credit FROM customer_ledger")),
              Json::parse(R"([{"reference_type":"payment","credit":5.0}])"));
    // The ledger keeps only the payment credit of 5 and no sale debit, so the recomputed balance
    // is 0 − 5 = −5.
    EXPECT_EQ(f.db().scalar("SELECT balance FROM customers WHERE id = ?", {f.customer}), Value(-5.0));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM inventory_movements WHERE reference_type IN ('sale', 'sale_return')"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM inventory_movements"), otherMovements) << "other movements stay";
    // The sales and sale-return cash rows are gone; the purchase, customer payment, expense and
    // manual cash rows keep their order.
    EXPECT_EQ(f.categories(),
              (std::vector<std::string>{"مشتريات", "دفعة عميل", "مصروفات", "إيداع يدوي", "سحب يدوي"}));
    // Stock and lots stay as they are.
    EXPECT_EQ(f.stock(), stock);
    EXPECT_EQ(f.lots(), lots);
    EXPECT_EQ(f.rows("customers"), 1);
}

TEST(SectionDeletion, PurchasesGoAndSupplierBalancesAreRecomputed) {
    SectionStore f;
    const Json stock = f.stock(), lots = f.lots();
    f.backup.deleteSection("purchases");
    for (const char* t : {"purchase_return_items", "purchase_returns", "purchase_items", "purchases"})
        EXPECT_EQ(f.rows(t), 0) << t;
    EXPECT_EQ(toJson(f.db().query("SELECT reference_type, debit FROM supplier_ledger")),
              Json::parse(R"([{"reference_type":"payment","debit":4.0}])"));
    // Only the supplier payment debit of 4 remains, so the supplier balance is recomputed as 0 − 4
    // = −4.
    EXPECT_EQ(f.db().scalar("SELECT balance FROM suppliers WHERE id = ?", {f.supplier}), Value(-4.0));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM inventory_movements WHERE reference_type IN ('purchase', 'purchase_return')"), 0);
    // Sale movements stay, so purchase deletion removes only purchase and purchase-return
    // movements.
    EXPECT_GT(f.count("SELECT COUNT(*) FROM inventory_movements WHERE reference_type = 'sale'"), 0);
    EXPECT_EQ(f.categories(), (std::vector<std::string>{"مبيعات", "دفعة عميل", "مرتجع مبيعات", "مصروفات", "إيداع يدوي",
                                                        "سحب يدوي"}));
    EXPECT_EQ(f.stock(), stock);
    // A lot that pointed at a purchase line keeps its stock, unlinked.
    Json expectedLots = lots;
    // Every lot is expected to lose its purchase line link, with all other columns, quantities
    // included, unchanged.
    for (auto& l : expectedLots) l["purchase_item_id"] = nullptr;
    EXPECT_EQ(f.lots(), expectedLots);
}

TEST(SectionDeletion, PartiesAndProductsAreRefusedWhileInvoicesNeedThem) {
    SectionStore f;
    struct Step {
        const char* key;
        const char* refusal;  // null: deleted
    };
    // Order matters here. Customers can go only after sales, suppliers only after purchases, and
    // products only once both kinds of invoice are gone. Each refusal repeats until the section
    // blocking it is deleted.
    const std::vector<Step> steps = {
        {"customers", "احذف بيانات المبيعات أولاً لأن هناك فواتير مرتبطة بالعملاء"},
        {"suppliers", "احذف بيانات المشتريات أولاً لأن هناك فواتير مرتبطة بالموردين"},
        {"products", "احذف بيانات البيع والشراء أولاً لأن هناك فواتير مرتبطة بالمنتجات"},
        {"sales", nullptr},
        {"customers", nullptr},
        {"suppliers", "احذف بيانات المشتريات أولاً لأن هناك فواتير مرتبطة بالموردين"},
        {"products", "احذف بيانات البيع والشراء أولاً لأن هناك فواتير مرتبطة بالمنتجات"},
        {"purchases", nullptr},
        {"suppliers", nullptr},
        {"products", nullptr},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.key) + (s.refusal ? " refused" : " deleted"));
        // A full content dump before each step shows that a refusal changes nothing anywhere, not
        // just in the refused section.
        const auto before = contentDump(f.db());
        if (s.refusal) {
            try {
                f.backup.deleteSection(s.key);
                ADD_FAILURE() << "not refused";
            } catch (const InvalidStateError& e) {
                EXPECT_STREQ(e.what(), s.refusal);
            }
            EXPECT_EQ(contentDump(f.db()), before) << "a refusal deletes nothing";
        } else {
            f.backup.deleteSection(s.key);
        }
    }
    // After the last step the party, product, lot, movement and stocktake tables are all empty, so
    // deleting products also takes every row that depends on a product.
    for (const char* t : {"customers", "customer_ledger", "customer_payment_allocations", "suppliers", "supplier_ledger",
                          "products", "product_price_lots", "inventory_movements", "stocktakes", "stocktake_items"})
        EXPECT_EQ(f.rows(t), 0) << t;
    // No audit row and nothing queued for any of it.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM audit_log WHERE action LIKE '%delete%'"), 0);
}

TEST(SectionDeletion, ExpensesAndManualCashTakeOnlyTheirOwnCashRows) {
    SectionStore f;
    // Outbox and audit counts are taken first; neither section deletion may add rows to them.
    const auto outbox = f.rows("sync_outbox"), audit = f.rows("audit_log");
    f.backup.deleteSection("expenses");
    EXPECT_EQ(f.rows("expenses"), 0);
    // Only the expense cash row leaves; the manual deposit and withdrawal rows stay until the cash
    // section is deleted.
    EXPECT_EQ(f.categories(), (std::vector<std::string>{"مشتريات", "مبيعات", "دفعة عميل", "مرتجع مبيعات", "إيداع يدوي",
                                                        "سحب يدوي"}));
    f.backup.deleteSection("cash");
    EXPECT_EQ(f.rows("cash_closings"), 0);
    // Deleting cash takes the closings and the manual deposit and withdrawal rows, but keeps the
    // cash rows of purchases, sales, customer payments and sale returns.
    EXPECT_EQ(f.categories(), (std::vector<std::string>{"مشتريات", "مبيعات", "دفعة عميل", "مرتجع مبيعات"}));
    EXPECT_EQ(f.rows("sync_outbox"), outbox);
    EXPECT_EQ(f.rows("audit_log"), audit);
}

TEST(SectionDeletion, UnknownKeysAreRefused) {
    SectionStore f;
    const auto before = contentDump(f.db());
    // Keys must match exactly. An empty key, a different case, names of real tables that are not
    // sections, and a key with SQL appended are all refused with InvalidInputError before anything
    // is deleted.
    for (const std::string key : {"", "Sales", "users", "settings", "sales; DROP TABLE sales"}) {
        SCOPED_TRACE(key);
        try {
            f.backup.deleteSection(key);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidInputError& e) {
            EXPECT_STREQ(e.what(), "قسم حذف غير صالح");
        }
    }
    EXPECT_EQ(contentDump(f.db()), before);
    std::vector<std::string> keys;
    for (const auto& s : BackupService::deletionSections()) keys.push_back(s.key);
    // The service lists exactly these seven sections, in this order.
    EXPECT_EQ(keys, (std::vector<std::string>{"sales", "purchases", "customers", "suppliers", "products", "expenses", "cash"}));
}

}  // namespace
}  // namespace tavlo::test
