// Section deletion: whole sections of business data removed for a fresh
// start, each in one transaction after its refusal check. Deleting sales or
// purchases leaves product quantities and price lots as they are.

#include <string_view>

#include "store/app_database.h"
#include "store/backup.h"
#include "store/database.h"
#include "util/errors.h"

namespace tavlo {

namespace {

// One deletable section, found by key in deleteSection.
struct SectionRule {
    const char* key;
    const char* blockingCount;  // SQL counting the rows that refuse the deletion; null: never refused
    // The message thrown as InvalidStateError when blockingCount yields more than zero; null
    // exactly where blockingCount is null.
    const char* refusal;
    std::vector<const char*> deletions;  // in order
};

// Built once, on first call, as a function-local static. Its keys are the keys of
// deletionSections.
const std::vector<SectionRule>& rules() {
    // Child rows go before their parents, for example return lines, then returns, then sale lines,
    // then sales. Balances are recomputed last, from whatever ledger rows remain. A customer whose
    // only remaining ledger row is a credit of 50 gets SUM(debit − credit) = −50, and one with
    // none gets 0 through COALESCE. Suppliers use credit − debit, the opposite sign.
    static const std::vector<SectionRule> r = {
        {"sales",
         nullptr,
         nullptr,
         {"DELETE FROM customer_payment_allocations", "DELETE FROM sale_return_items", "DELETE FROM sale_returns",
          "DELETE FROM sale_items", "DELETE FROM sales",
          "DELETE FROM customer_ledger WHERE reference_type IN ('sale', 'sale_return')",
          "DELETE FROM inventory_movements WHERE reference_type IN ('sale', 'sale_return')",
          "DELETE FROM cash_entries WHERE category IN ('مبيعات', 'مرتجع مبيعات')",
          "UPDATE customers SET balance = COALESCE((SELECT SUM(debit - credit) FROM customer_ledger "
          "WHERE customer_ledger.customer_id = customers.id), 0)"}},
        {"purchases",
         nullptr,
         nullptr,
         {"DELETE FROM purchase_return_items", "DELETE FROM purchase_returns", "DELETE FROM purchase_items",
          "DELETE FROM purchases",
          "DELETE FROM supplier_ledger WHERE reference_type IN ('purchase', 'purchase_return')",
          "DELETE FROM inventory_movements WHERE reference_type IN ('purchase', 'purchase_return')",
          "DELETE FROM cash_entries WHERE category IN ('مشتريات', 'مرتجع مشتريات')",
          "UPDATE suppliers SET balance = COALESCE((SELECT SUM(credit - debit) FROM supplier_ledger "
          "WHERE supplier_ledger.supplier_id = suppliers.id), 0)"}},
        {"customers",
         "SELECT COUNT(*) FROM sales WHERE customer_id IS NOT NULL",
         "احذف بيانات المبيعات أولاً لأن هناك فواتير مرتبطة بالعملاء",
         {"DELETE FROM customer_ledger", "DELETE FROM customers"}},
        {"suppliers",
         "SELECT COUNT(*) FROM purchases WHERE supplier_id IS NOT NULL",
         "احذف بيانات المشتريات أولاً لأن هناك فواتير مرتبطة بالموردين",
         {"DELETE FROM supplier_ledger", "DELETE FROM suppliers"}},
        {"products",
         "SELECT (SELECT COUNT(*) FROM sale_items) + (SELECT COUNT(*) FROM purchase_items)",
         "احذف بيانات البيع والشراء أولاً لأن هناك فواتير مرتبطة بالمنتجات",
         {"DELETE FROM stocktake_items", "DELETE FROM stocktakes", "DELETE FROM inventory_movements",
          "DELETE FROM product_price_lots", "DELETE FROM products"}},
        {"expenses", nullptr, nullptr, {"DELETE FROM expenses", "DELETE FROM cash_entries WHERE category = 'مصروفات'"}},
        {"cash",
         nullptr,
         nullptr,
         {"DELETE FROM cash_entries WHERE category IN ('إيداع يدوي', 'سحب يدوي')", "DELETE FROM cash_closings"}},
    };
    return r;
}

}  // namespace

// The key, title and description of each section, in the same order and with the same keys as
// rules().
const std::vector<DeletionSection>& BackupService::deletionSections() {
    static const std::vector<DeletionSection> sections = {
        {"sales", "بيانات المبيعات", "يحذف الفواتير والمرتجعات وحركاتها. يبقى المخزون الحالي كما هو."},
        {"purchases", "بيانات المشتريات", "يحذف فواتير الشراء والمرتجعات وحركاتها. يبقى المخزون الحالي كما هو."},
        {"customers", "العملاء", "يتطلب حذف المبيعات المرتبطة أولاً."},
        {"suppliers", "الموردون", "يتطلب حذف المشتريات المرتبطة أولاً."},
        {"products", "المنتجات والمخزون", "يتطلب حذف فواتير البيع والشراء أولاً."},
        {"expenses", "المصروفات", "يحذف المصروفات وحركات الصندوق المرتبطة بها."},
        {"cash", "حركات الخزينة اليدوية", "يحذف الإيداع والسحب اليدوي وإغلاقات الصندوق فقط."},
    };
    return sections;
}

// A linear search over the rules. An unknown key throws InvalidInputError before any transaction
// starts.
void BackupService::deleteSection(const std::string& key) {
    const SectionRule* rule = nullptr;
    for (const auto& r : rules())
        if (key == r.key) rule = &r;
    if (!rule) throw InvalidInputError("قسم حذف غير صالح");

    Database& db = store_.database();
    // The refusal count and the deletions run in one transaction, so they see the same state.
    inTransaction(db, [&](Transaction&) {
        // For products with 3 sale lines and 0 purchase lines the count is 3, so the refusal is
        // thrown before any statement in deletions runs.
        if (rule->blockingCount && db.scalar(rule->blockingCount).toInt() > 0) throw InvalidStateError(rule->refusal);
        for (const char* sql : rule->deletions) db.execute(sql);
    });
}

}  // namespace tavlo
