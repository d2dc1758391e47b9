// Receipt markup, the receipt page, document files, and the sale and purchase
// invoices, compared line by line with the texts the shop prints.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/print_test_page.h"
#include "print/print_service.h"
#include "support/business_fixture.h"
#include "support/fake_desktop.h"
#include "support/temp_env.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;

// This fixture has the same print setup as the documents tests, plus one saved customer and shop
// phone and address settings, all of which the receipt header shows.
struct PrintFixture : BusinessFixture {
    TempDir docs;
    RecordingDesktop desktop;
    FakePdf pdf;
    PrintService print{store, clock, desktop, pdf, docs.path()};
    // Holds the id of the customer saved in the constructor; the sale and ledgerRow helpers use
    // it.
    std::int64_t customer = 0;

    PrintFixture() {
        customer = service.saveParty(Json{{"name", "ريم"}}, "customer", 1);
        store.setSetting("business_name", "متجر النور");
        store.setSetting("business_phone", "01 234 567");
        store.setSetting("business_address", "صيدا");
        store.setSetting("currency", "$");
    }

    void setAll(const std::vector<std::string>& keys, const std::string& value) {
        for (const auto& k : keys) store.setSetting(k, value);
    }

    // A sale written directly, so that every printed value is known.
    Row sale(const std::string& invoiceNo, std::optional<std::int64_t> customerId, const std::string& customerName,
             double total, double paid) {
        // The fixed created_at prints as "2025-03-14 09:26", so the receipt keeps minutes and
        // drops the seconds.
        db().execute(
            "INSERT INTO sales(invoice_no, customer_id, customer_name, total, paid, payment_method, created_at) "
            "VALUES (?, ?, ?, ?, ?, 'نقدي', '2025-03-14T09:26:53.589')",
            {invoiceNo, customerId, customerName, total, paid});
        const auto id = db().lastInsertId();
        // The two items give totals of 2 × 1.5 = 3 and 1 × 7 = 7. Their sum of 10 matches the
        // total every caller passes. The "<" and ">" in the name test escaping.
        for (const auto& [name, qty, price] :
             std::vector<std::tuple<std::string, double, double>>{{"قلم <أزرق>", 2, 1.5}, {"دفتر", 1, 7}})
            db().execute("INSERT INTO sale_items(sale_id, product_id, product_name, quantity, price, total) "
                         "VALUES (?, 1, ?, ?, ?, ?)",
                         {id, name, qty, price, qty * price});
        return *db().queryRow("SELECT * FROM sales WHERE id = ?", {id});
    }
    void ledgerRow(std::int64_t saleId, double debit, double credit, double balanceAfter) {
        // reference_id ties this entry to the sale. With debit 10, credit 4 and balance_after 26,
        // the receipt derives a previous balance of 26 - 10 + 4 = 20.
        db().execute(
            "INSERT INTO customer_ledger(customer_id, entry_type, reference_type, reference_id, reference_no, debit, "
            "credit, balance_after, created_at) VALUES (?, 'sale', 'sale', ?, '15', ?, ?, ?, '2025-03-14T09:26:53.589')",
            {customer, saleId, debit, credit, balanceAfter});
    }
};

// In markup the item name keeps its raw "<" and ">"; only the HTML page escapes them.
const std::vector<std::string> kItemTable = {
    "S", "H\tالاسم\tالكمية\tالسعر\tالمجموع", "R\t1. قلم <أزرق>\t2\t1.5\t3", "R\t2. دفتر\t1\t7\t7", "S"};

// Flattens the parts in the order given, so expected receipts can be assembled from header,
// kItemTable and totals.
std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---- texts ----

TEST(PrintTexts, NumbersAndMoney) {
    // _number rounds to two decimals half away from zero and drops trailing zeros. 2.675 and
    // 1.005, whose doubles lie just below the half, still round up. -0.001 prints "0", not "-0".
    const std::vector<std::pair<double, std::string>> cases = {
        {12, "12"},   {12.5, "12.5"},   {12.05, "12.05"}, {0, "0"},        {-3, "-3"},   {100.1, "100.1"},
        {1.5, "1.5"}, {2.675, "2.68"},  {1.005, "1.01"},  {-0.001, "0"},   {1234567.891, "1234567.89"},
        {0.1 + 0.2, "0.3"}, {9.999, "10"}, {-12.345, "-12.35"}};
    for (const auto& [v, text] : cases) EXPECT_EQ(PrintService::_number(v), text) << v;
    EXPECT_EQ(PrintService::_money(10.0, "$"), "10 $");
    // A null value prints as 0, and the currency text follows after one space.
    EXPECT_EQ(PrintService::_money(Value(), "ل.ل"), "0 ل.ل");
    EXPECT_EQ(PrintService::_money(Value(3), "$"), "3 $");
}

TEST(PrintTexts, EscapeReplacesTheFourCharactersInOrder) {
    // "&" is replaced first, so an existing "&amp;" becomes "&amp;amp;". The apostrophe is left as
    // it is.
    EXPECT_EQ(PrintService::_escape("a&b<c>\"d'e &amp;"), "a&amp;b&lt;c&gt;&quot;d'e &amp;amp;");
}

TEST(PrintTexts, DocumentNamesKeepOnlySafeCharacters) {
    EXPECT_EQ(PrintService::_documentName("sale-12"), "sale-12");
    EXPECT_EQ(PrintService::_documentName("sale/12"), "sale-12");
    // ASCII letters, digits, ".", "_" and "-" are kept; anything else becomes one "-" per
    // character. فا/ becomes three dashes.
    EXPECT_EQ(PrintService::_documentName("فا/1.x_y"), "---1.x_y");  // one "-" per letter, not per byte
    // Slashes and backslashes become "-", so ".." cannot remain a path segment on its own.
    EXPECT_EQ(PrintService::_documentName("../a b\\c"), "..-a-b-c");
    // The stray byte 0xff counts as one character and becomes one "-".
    EXPECT_EQ(PrintService::_documentName(std::string("a\xff") + "b"), "a-b");
}

TEST(PrintTexts, SwitchesAreOnUnlessExactlyZero) {
    PrintFixture f;
    // _enabled reads receipt_<key>. It is true when the row is missing and for every value except
    // exactly "0": "00" and " 0" both count as on.
    EXPECT_TRUE(f.print._enabled("paid"));  // no row
    for (const auto& [value, on] : std::vector<std::pair<std::string, bool>>{{"0", false}, {"1", true}, {"", true},
                                                                            {"00", true}, {" 0", true}}) {
        f.store.setSetting("receipt_paid", value);
        EXPECT_EQ(f.print._enabled("paid"), on) << "'" << value << "'";
    }
    // The footer's switch has its own key; receipt_footer is the footer text.
    f.store.setSetting("receipt_footer", "0");
    EXPECT_TRUE(f.print._enabled("footer"));
    f.store.setSetting("receipt_footer_enabled", "0");
    EXPECT_FALSE(f.print._enabled("footer"));
}

TEST(PrintTexts, ReceiptPageRendersEachKindOfLine) {
    const std::string markup = joined({"[[POS80]]", "C\tعنوان", "S", "R\tأ\tب\tج", "نص عادي", "T\tx & y\t<1>",
                                       "M\t\"ق\"", "[[POS80]]", "C\t"});
    // Markers are dropped wherever they occur. C and M keep only their text, and S becomes 40
    // dashes. An untagged line is copied as it is. The empty final C line leaves one empty line,
    // and all text is escaped.
    const std::string expected = kPageHead + "عنوان\n" + std::string(40, '-') +
                                 "\nأ    ب    ج\nنص عادي\nx &amp; y    &lt;1&gt;\n&quot;ق&quot;\n" + kPageTail;
    EXPECT_EQ(PrintService::_receiptHtml(markup), expected);
}

// ---- files ----

TEST(PrintFiles, PrintTextSavesTheReceiptPageAndOpensIt) {
    PrintFixture f;
    const fs::path path = f.print.printText("[[POS80]]\nC\tمرحبا");
    // The name carries a millisecond stamp taken from the fixture's fixed clock.
    const auto expectedName = "receipt-" + std::to_string(1741944413589) + ".html";
    EXPECT_EQ(path, f.docs.path() / "Invoices" / expectedName);
    EXPECT_EQ(readFile(path), kPageHead + "مرحبا" + kPageTail);
    EXPECT_EQ(f.desktop.opened, std::vector<fs::path>{path});
    EXPECT_TRUE(f.desktop.shown.empty());
    EXPECT_TRUE(f.pdf.printed.empty());
    // Two prints in one millisecond still get their own files.
    EXPECT_NE(f.print.printText("x"), path);
    // No ".partial" file may be left behind beside the saved document.
    EXPECT_EQ(fs::remove_all(f.docs.path() / "Invoices" / (expectedName + ".partial")), 0u);
}

TEST(PrintFiles, SaveReplacesAnExistingDocumentAndSanitisesTheName) {
    PrintFixture f;
    const fs::path first = f.print._saveWindowsDocument("Ostrel-Barcode-12/34", "one");
    EXPECT_EQ(first, f.docs.path() / "Invoices" / "Ostrel-Barcode-12-34.html");
    // Saving under the same name again returns the same path and replaces the content.
    EXPECT_EQ(f.print._saveWindowsDocument("Ostrel-Barcode-12/34", "two"), first);
    EXPECT_EQ(readFile(first), "two");
    // Exactly one file remains in Invoices after both saves.
    EXPECT_EQ(std::distance(fs::directory_iterator(first.parent_path()), fs::directory_iterator()), 1);
}

TEST(PrintFiles, PdfWhenMadeElseTheHtmlAndNeverAStalePdf) {
    PrintFixture f;
    const fs::path pdf = f.print._saveWindowsDocument("sale-7", "<p>", true);
    EXPECT_EQ(pdf, f.docs.path() / "Invoices" / "sale-7.pdf");
    // The HTML is written first and handed to the PDF maker, and the PDF path is returned.
    EXPECT_EQ(f.pdf.printed, std::vector<fs::path>{f.docs.path() / "Invoices" / "sale-7.html"});

    // The browser fails this time: the HTML is shown, and the PDF of the
    // earlier run is not passed off as this one.
    f.pdf.succeed = false;
    const fs::path html = f.print._saveWindowsDocument("sale-7", "<p>new", true);
    EXPECT_EQ(html, f.docs.path() / "Invoices" / "sale-7.html");
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_EQ(readFile(html), "<p>new");
}

TEST(PrintFiles, AnUnwritableFolderIsAnError) {
    PrintFixture f;
    // A regular file where Invoices should be makes the save throw, and nothing is opened.
    std::ofstream(f.docs.path() / "Invoices") << "a file where the folder should be";
    EXPECT_ANY_THROW(f.print.printText("x"));
    EXPECT_TRUE(f.desktop.opened.empty());
}

// ---- sale receipt ----

TEST(SaleReceipt, EveryItemWithTheCustomersBalances) {
    PrintFixture f;
    const Row sale = f.sale("15", f.customer, "ريم", 10, 4);
    f.ledgerRow(sale["id"].toInt(), 10, 4, 26);  // previous = 26 - 10 + 4
    // Item count 2 and quantity 2 + 1 = 3. Previous balance is 20 and remaining is 10 - 4 = 6. The
    // new balance is the ledger's balance_after, 26.
    const std::vector<std::string> expected = concat({
        {"[[POS80]]", "C\tفاتورة مبيعات", "C\tمتجر النور", "C\t01 234 567", "C\tصيدا", "M\tرقم الفاتورة: 15",
         "M\tالتاريخ والوقت: 2025-03-14 09:26", "M\tالعميل: ريم"},
        kItemTable,
        {"T\tعدد الأصناف\t2", "T\tالكمية الإجمالية\t3", "T\tالمجموع\t10 $", "T\tالحساب السابق\t20 $",
         "T\tالمدفوع\t4 $", "T\tالحساب المتبقي\t6 $", "T\tالرصيد الجديد\t26 $", "C\tشكراً لزيارتكم"},
    });
    EXPECT_EQ(f.print._saleMarkup(sale), joined(expected));

    const fs::path path = f.print.printSale(sale);
    // In the page, "<أزرق>" is escaped and the R and T fields are joined with four spaces.
    const std::string text = "فاتورة مبيعات\nمتجر النور\n01 234 567\nصيدا\nرقم الفاتورة: 15\n"
                             "التاريخ والوقت: 2025-03-14 09:26\nالعميل: ريم\n" +
                             std::string(40, '-') +
                             "\nالاسم    الكمية    السعر    المجموع\n1. قلم &lt;أزرق&gt;    2    1.5    3\n"
                             "2. دفتر    1    7    7\n" +
                             std::string(40, '-') +
                             "\nعدد الأصناف    2\nالكمية الإجمالية    3\nالمجموع    10 $\nالحساب السابق    20 $\n"
                             "المدفوع    4 $\nالحساب المتبقي    6 $\nالرصيد الجديد    26 $\nشكراً لزيارتكم";
    EXPECT_EQ(readFile(path), kPageHead + text + kPageTail);
    EXPECT_EQ(f.desktop.opened, std::vector<fs::path>{path});
}

TEST(SaleReceipt, SwitchCombinations) {
    const std::vector<std::string> allKeys = {
        "receipt_shop_name", "receipt_phone", "receipt_address", "receipt_invoice_no", "receipt_date",
        "receipt_customer", "receipt_line_count", "receipt_total_quantity", "receipt_total",
        "receipt_previous_balance", "receipt_paid", "receipt_remaining", "receipt_new_balance",
        "receipt_footer_enabled"};
    struct Case {
        const char* name;
        // The key "*" stands for every key in allKeys.
        std::vector<std::pair<std::string, std::string>> settings;  // applied after all switches are "1"
        bool withCustomer;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"every switch off",
         {{"*", "0"}},
         true,
         concat({{"[[POS80]]", "C\tفاتورة مبيعات", "M\tفاتورة بيع"}, kItemTable})},
        {"some on, own footer, previous balance off",
         {{"receipt_phone", "0"}, {"receipt_date", "0"}, {"receipt_line_count", "0"}, {"receipt_total", "0"},
          {"receipt_previous_balance", "0"}, {"receipt_footer", "أهلاً بكم"}},
         true,
         concat({{"[[POS80]]", "C\tفاتورة مبيعات", "C\tمتجر النور", "C\tصيدا", "M\tرقم الفاتورة: 15",
                  "M\tالعميل: ريم"},
                 kItemTable,
                 {"T\tالكمية الإجمالية\t3", "T\tالمدفوع\t4 $", "T\tالحساب المتبقي\t6 $", "T\tالرصيد الجديد\t26 $",
                  "C\tأهلاً بكم"}})},
        {"walk-in customer: no balances; empty shop name and address are left out",
         {{"business_name", ""}, {"business_address", ""}},
         false,
         concat({{"[[POS80]]", "C\tفاتورة مبيعات", "C\t01 234 567", "M\tرقم الفاتورة: 15",
                  "M\tالتاريخ والوقت: 2025-03-14 09:26", "M\tالعميل: عميل نقدي"},
                 kItemTable,
                 {"T\tعدد الأصناف\t2", "T\tالكمية الإجمالية\t3", "T\tالمجموع\t10 $", "T\tالمدفوع\t4 $",
                  "T\tالحساب المتبقي\t6 $", "C\tشكراً لزيارتكم"}})},
        {"customer switch off, footer off",
         {{"receipt_customer", "0"}, {"receipt_footer_enabled", "0"}, {"receipt_new_balance", "0"},
          {"receipt_remaining", "0"}, {"receipt_paid", "0"}, {"receipt_total_quantity", "0"}},
         true,
         concat({{"[[POS80]]", "C\tفاتورة مبيعات", "C\tمتجر النور", "C\t01 234 567", "C\tصيدا",
                  "M\tرقم الفاتورة: 15", "M\tالتاريخ والوقت: 2025-03-14 09:26"},
                 kItemTable,
                 {"T\tعدد الأصناف\t2", "T\tالمجموع\t10 $", "T\tالحساب السابق\t20 $"}})},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh fixture, so settings from one case cannot leak into the next.
        PrintFixture f;
        f.setAll(allKeys, "1");
        for (const auto& [k, v] : c.settings) {
            if (k == "*") f.setAll(allKeys, v);
            else f.store.setSetting(k, v);
        }
        const Row sale = c.withCustomer ? f.sale("15", f.customer, "ريم", 10, 4)
                                        : f.sale("15", std::nullopt, "عميل نقدي", 10, 4);
        if (c.withCustomer) f.ledgerRow(sale["id"].toInt(), 10, 4, 26);
        EXPECT_EQ(f.print._saleMarkup(sale), joined(c.expected)) << c.name;
    }
}

TEST(SaleReceipt, BalancesFromARealCreditSale) {
    PrintFixture f;
    // The customer owes 5 from before; a sale of 2 pens at 1.25 paid 1.
    f.service.customerManualMovement(f.customer, true, "رصيد سابق", 1, 5);
    // This sale goes through saveSale, so the receipt reads the ledger entry the service itself
    // writes. The new balance is 5 + 2.5 - 1 = 6.5.
    const Json r = f.service.saveSale(f.customer, "ريم", Json::array({Json{{"product_id", 2}, {"cart_quantity", 2}}}),
                                      "آجل", "retail", 1, 1);
    const Row sale = *f.db().queryRow("SELECT * FROM sales WHERE id = ?", {Value(r["id"].get<std::int64_t>())});
    const std::string markup = f.print._saleMarkup(sale);
    EXPECT_NE(markup.find("\nT\tالمجموع\t2.5 $\nT\tالحساب السابق\t5 $\nT\tالمدفوع\t1 $\nT\tالحساب المتبقي\t1.5 $\n"
                          "T\tالرصيد الجديد\t6.5 $\n"),
              std::string::npos)
        << markup;
}

TEST(SaleReceipt, MissingInvoiceNumberPrintsTheId) {
    PrintFixture f;
    const Row stored = f.sale("15", std::nullopt, "", 10, 10);
    // A row as a caller may hand it over, without a number.
    Row row(std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"id", "invoice_no", "created_at",
                                                                                       "total", "paid"}),
            {stored["id"], Value(), stored["created_at"], 10.0, 10.0});
    const std::string markup = f.print._saleMarkup(row);
    // A missing invoice_no falls back to the sale id.
    EXPECT_NE(markup.find("M\tرقم الفاتورة: " + stored["id"].toText() + "\n"), std::string::npos);
    // Without a customer_name column there is no customer line at all. The walk-in sale, by
    // contrast, prints its stored name.
    EXPECT_EQ(markup.find("العميل"), std::string::npos);  // no customer name, no line
}

// ---- purchase invoice ----

TEST(PurchaseInvoice, AllSwitchesOnAndAllOff) {
    PrintFixture f;
    const auto supplier = f.service.saveParty(Json{{"name", "شركة الأمل"}}, "supplier", 1);
    f.db().execute("INSERT INTO purchases(invoice_no, supplier_id, supplier_name, total, paid, created_at) "
                   "VALUES ('P-9', ?, 'شركة الأمل', 24.5, 20, '2025-03-14T18:05:00.000')",
                   {supplier});
    const auto id = f.db().lastInsertId();
    f.db().execute("INSERT INTO purchase_items(purchase_id, product_id, product_name, quantity, cost_price, total) "
                   "VALUES (?, 1, 'أرز', 10, 2.05, 20.5), (?, 2, 'سكر', 2, 2, 4)",
                   {id, id});
    const Row purchase = *f.db().queryRow("SELECT * FROM purchases WHERE id = ?", {id});
    const std::vector<std::string> table = {"S", "H\tالاسم\tالكمية\tسعر الشراء\tالمجموع", "R\t1. أرز\t10\t2.05\t20.5",
                                            "R\t2. سكر\t2\t2\t4", "S"};
    // The remaining amount is 24.5 - 20 = 4.5 and the total quantity is 10 + 2 = 12. The footer
    // differs from the sale receipt's.
    EXPECT_EQ(f.print._purchaseMarkup(purchase),
              joined(concat({{"[[POS80]]", "C\tفاتورة مشتريات", "C\tمتجر النور", "C\t01 234 567", "C\tصيدا",
                              "M\tرقم الفاتورة: P-9", "M\tالتاريخ والوقت: 2025-03-14 18:05", "M\tالمورد: شركة الأمل"},
                             table,
                             {"T\tعدد الأصناف\t2", "T\tالكمية الإجمالية\t12", "T\tالمجموع\t24.5 $",
                              "T\tالمدفوع\t20 $", "T\tالمتبقي\t4.5 $", "C\tنسخة فاتورة شراء"}})));

    for (const char* k : {"receipt_shop_name", "receipt_phone", "receipt_address", "receipt_invoice_no", "receipt_date",
                          "receipt_line_count", "receipt_total_quantity", "receipt_total", "receipt_paid",
                          "receipt_remaining", "receipt_footer_enabled"})
        f.store.setSetting(k, "0");
    // The invoice number, the supplier and the total, paid and remaining lines stay even with
    // their switches off. Only the shop details, date, counts and footer follow the switches here.
    EXPECT_EQ(f.print._purchaseMarkup(purchase),
              joined(concat({{"[[POS80]]", "C\tفاتورة مشتريات", "M\tرقم الفاتورة: P-9", "M\tالمورد: شركة الأمل"},
                             table,
                             {"T\tالمجموع\t24.5 $", "T\tالمدفوع\t20 $", "T\tالمتبقي\t4.5 $"}})));
    const fs::path path = f.print.printPurchase(purchase);
    EXPECT_EQ(f.desktop.opened, std::vector<fs::path>{path});
    const std::string rule(40, '-');
    // The purchase page renders the reduced markup.
    EXPECT_EQ(readFile(path), kPageHead + "فاتورة مشتريات\nرقم الفاتورة: P-9\nالمورد: شركة الأمل\n" + rule +
                                  "\nالاسم    الكمية    سعر الشراء    المجموع\n1. أرز    10    2.05    20.5\n"
                                  "2. سكر    2    2    4\n" +
                                  rule + "\nالمجموع    24.5 $\nالمدفوع    20 $\nالمتبقي    4.5 $" + kPageTail);
}

// ---- shared sale ----

TEST(SharedSale, SavedAsPdfAndShownInTheFileManager) {
    PrintFixture f;
    for (const char* k : {"receipt_shop_name", "receipt_invoice_no", "receipt_customer", "receipt_footer_enabled"})
        f.store.setSetting(k, "0");  // not read here
    f.store.setSetting("business_name", "");
    const Row sale = f.sale("15", std::nullopt, "", 10, 4);
    // The shared sale does not depend on the switches set above. The empty shop name still leaves
    // an empty "C\t" line, the date label is shorter, and an empty customer name prints as the
    // walk-in name.
    EXPECT_EQ(f.print._sharedSaleMarkup(sale),
              joined(concat({{"[[POS80]]", "C\tفاتورة مبيعات", "C\t", "M\tرقم الفاتورة: 15",
                              "M\tالتاريخ: 2025-03-14 09:26", "M\tالعميل: عميل نقدي"},
                             kItemTable,
                             {"T\tالمجموع\t10 $", "T\tالمدفوع\t4 $", "T\tالمتبقي\t6 $", "C\tشكراً لزيارتكم"}})));

    const fs::path pdf = f.print.shareSalePdf(sale);
    // The PDF is named from invoice_no and revealed in the file manager, never opened.
    EXPECT_EQ(pdf, f.docs.path() / "Invoices" / "sale-15.pdf");
    EXPECT_EQ(f.desktop.shown, std::vector<fs::path>{pdf});
    EXPECT_TRUE(f.desktop.opened.empty());
    const std::string html = readFile(f.docs.path() / "Invoices" / "sale-15.html");
    // The empty shop line appears as an empty line right after the title.
    EXPECT_EQ(html.rfind(kPageHead + "فاتورة مبيعات\n\nرقم الفاتورة: 15\n", 0), 0u) << html;

    // Without a browser the HTML file is saved and selected.
    f.pdf.succeed = false;
    const fs::path html2 = f.print.shareSalePdf(sale);
    EXPECT_EQ(html2, f.docs.path() / "Invoices" / "sale-15.html");
    // When the PDF step fails, the HTML path is returned and shown instead.
    EXPECT_EQ(f.desktop.shown.back(), html2);
}

}  // namespace
}  // namespace tavlo::test
