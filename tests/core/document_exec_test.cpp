// The document operations through `tavlo-cli exec`, answered in-process: each
// writes its document into the documents folder and answers the path.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/folders.h"
#include "support/exec_harness.h"
#include "support/temp_env.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;

// Runs document operations through the exec interface in-process: ExecHarness's ok answers an
// operation's result, and run answers the whole envelope with its ok flag and error kind and
// message. PATH is set to a missing folder so no browser is found, and each shared document falls
// back to its HTML file. document() checks that the answered path lies in the Invoices folder
// inside this process's documents folder, then returns the file's content for the tests to search.
// The tests check the help listing, every document operation's output, and the errors for missing
// rows and bad arguments.
struct Exec : ExecHarness {
    // No browser: shared documents fall back to their HTML file at once.
    ScopedEnv path{"PATH", std::string("/nonexistent")};

    // The document an operation wrote, checked to be in the invoices folder.
    std::string document(const std::string& op, const Json& args = Json::object()) {
        const Json r = ok(op, args);
        // A non-string answer gives empty text, which fails the caller's search instead of
        // throwing in get.
        if (!r.is_string()) return {};
        const fs::path p = r.get<std::string>();
        EXPECT_EQ(p.parent_path(), platform::documentsFolderForThisProcess() / "Invoices") << op;
        return readFile(p);
    }
};

TEST(DocumentExec, HelpListsTheDocumentOperations) {
    Exec e;
    std::map<std::string, Json> ops;
    // help answers an array of entries with op and args fields, indexed here by operation name.
    for (const auto& op : e.ok("help")) ops[op["op"].get<std::string>()] = op["args"];
    const std::map<std::string, std::vector<std::string>> expected = {
        {"printSale", {"saleId"}},
        {"printPurchase", {"purchaseId"}},
        {"shareSalePdf", {"saleId"}},
        {"printCustomerStatement", {"customerId"}},
        {"shareCustomerStatementPdf", {"customerId"}},
        {"printCustomers", {}},
        {"printInventory", {}},
        {"printProductBarcode", {"productId", "copies"}},
        {"testPrint", {}},
        {"pairedPrinters", {}}};
    // Each listed operation must be present with exactly these argument names in this order; other
    // operations in help are not checked.
    for (const auto& [name, args] : expected) {
        ASSERT_TRUE(ops.count(name)) << name;
        EXPECT_EQ(ops[name], Json(args)) << name;
    }
}

TEST(DocumentExec, EveryDocumentIsWrittenAndItsPathAnswered) {
    Exec e;
    e.ok("setSetting", {{"key", "business_name"}, {"value", "متجر النور"}});
    // saveParty answers the new party's id, which is then passed as customerId and supplierId
    // below.
    const auto customer = e.ok("saveParty", {{"values", {{"name", "ريم"}}}, {"type", "customer"}, {"userId", 1}});
    const auto supplier = e.ok("saveParty", {{"values", {{"name", "مورد"}}}, {"type", "supplier"}, {"userId", 1}});
    const Json sale = e.ok("saveSale", {{"customerId", customer}, {"customerName", "ريم"},
                                        {"items", Json::array({{{"product_id", 2}, {"cart_quantity", 2}}})},
                                        {"paymentMethod", "آجل"}, {"priceMode", "retail"}, {"paid", 1}, {"userId", 1}});
    const Json purchase = e.ok("createPurchase", {{"supplierId", supplier},
                                                  {"items", Json::array({{{"product_id", 1}, {"quantity", 4.0},
                                                                          {"cost_price", 2.0}}})},
                                                  {"paid", 8}, {"userId", 1}});

    EXPECT_NE(e.document("printSale", {{"saleId", sale["id"]}}).find("رقم الفاتورة: " + sale["invoice_no"].get<std::string>() +
                                                                     "\n"),
              std::string::npos);
    EXPECT_NE(e.document("printPurchase", {{"purchaseId", purchase["id"]}}).find("المورد: مورد\n"), std::string::npos);
    // shareSalePdf is read with ok rather than document, because without a browser it answers the
    // HTML file, named from the invoice number.
    const Json shared = e.ok("shareSalePdf", {{"saleId", sale["id"]}});
    EXPECT_EQ(fs::path(shared.get<std::string>()).filename(),
              "sale-" + sale["invoice_no"].get<std::string>() + ".html");  // no browser here
    EXPECT_NE(e.document("printCustomerStatement", {{"customerId", customer}}).find("كشف حساب ريم\n"),
              std::string::npos);
    // A customer statement is named from the customer id.
    EXPECT_EQ(fs::path(e.ok("shareCustomerStatementPdf", {{"customerId", customer}}).get<std::string>()).filename(),
              "customer-statement-" + std::to_string(customer.get<std::int64_t>()) + ".html");
    EXPECT_NE(e.document("printCustomers").find("أرصدة العملاء\n"), std::string::npos);
    EXPECT_NE(e.document("printInventory").find("تقرير جرد المخزون\n"), std::string::npos);
    EXPECT_NE(e.document("testPrint").find("<pre>متجر النور\n"), std::string::npos);
    // pairedPrinters answers a fixed list with a single entry.
    EXPECT_EQ(e.ok("pairedPrinters"),
              Json::parse(R"([{"name":"طابعة Windows الافتراضية","address":"windows-default"}])"));

    // Labels need a barcode first.
    const Json refused = e.run("printProductBarcode", {{"productId", 1}, {"copies", 2}});
    EXPECT_EQ(refused["error"]["kind"], "InvalidInputError");
    EXPECT_EQ(refused["error"]["message"], "أضف باركود للمنتج أولًا");
    // Passing productId updates product 1, giving it a barcode and a sale price of 4.5, which the
    // label then shows as "4.5 $".
    e.ok("saveProduct", {{"values", {{"name", "دفتر ملاحظات"}, {"sale_price", 4.5}, {"barcode", "6291041500213"}}},
                         {"userId", 1}, {"productId", 1}});
    const std::string labels = e.document("printProductBarcode", {{"productId", 1}, {"copies", 2}});
    EXPECT_NE(labels.find("<strong>4.5 $</strong></div><div class=\"label\">"), std::string::npos);
}

TEST(DocumentExec, MissingRowsAndArgumentsAreClearErrors) {
    Exec e;
    // Missing rows give InvalidStateError with a fixed message, zero copies gives
    // InvalidInputError, and a missing argument or a wrongly typed copies value gives the plain
    // Error kind; an empty message skips the message check.
    const std::vector<std::tuple<std::string, Json, std::string, std::string>> cases = {
        {"printSale", {{"saleId", 99}}, "InvalidStateError", "فاتورة البيع غير موجودة"},
        {"shareSalePdf", {{"saleId", 99}}, "InvalidStateError", "فاتورة البيع غير موجودة"},
        {"printPurchase", {{"purchaseId", 99}}, "InvalidStateError", "فاتورة الشراء غير موجودة"},
        {"printCustomerStatement", {{"customerId", 99}}, "InvalidStateError", "الحساب غير موجود"},
        {"shareCustomerStatementPdf", {{"customerId", 99}}, "InvalidStateError", "الحساب غير موجود"},
        {"printProductBarcode", {{"productId", 99}, {"copies", 1}}, "InvalidStateError", "المنتج غير موجود"},
        {"printProductBarcode", {{"productId", 1}, {"copies", 0}}, "InvalidInputError", ""},
        {"printSale", Json::object(), "Error", ""},
        {"printProductBarcode", {{"productId", 1}, {"copies", "2"}}, "Error", ""},
    };
    for (const auto& [op, args, kind, message] : cases) {
        const Json out = e.run(op, args);
        EXPECT_EQ(out["ok"], false) << op << " " << args.dump();
        EXPECT_EQ(out["error"]["kind"], kind) << op << " " << args.dump();
        if (!message.empty()) {
            EXPECT_EQ(out["error"]["message"], message) << op;
        }
    }
    // The failed printSale for id 99 wrote no file.
    EXPECT_FALSE(fs::exists(platform::documentsFolderForThisProcess() / "Invoices" / "sale-99.html"));
}

}  // namespace
}  // namespace tavlo::test
