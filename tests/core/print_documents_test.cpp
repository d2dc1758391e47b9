// Statements, lists, barcode labels and the printer test, compared line by
// line with the texts the shop prints; labels decoded back from their SVG.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/process_launch.h"
#include "print/barcode_svg.h"
#include "core/print_test_page.h"
#include "print/print_service.h"
#include "support/business_fixture.h"
#include "support/fake_desktop.h"
#include "support/temp_env.h"
#include "support/process.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;

const std::string kRule(32, '-');


// Members are initialised in declaration order, so print must stay after docs, desktop and pdf,
// which it takes at construction. Documents go under the temporary folder, and the desktop and PDF
// fakes record what was opened, shown or converted.
struct DocumentsFixture : BusinessFixture {
    TempDir docs;
    RecordingDesktop desktop;
    FakePdf pdf;
    PrintService print{store, clock, desktop, pdf, docs.path()};

    // Every expected text below depends on these two settings: the shop name is a header line and
    // "$" is the suffix on every amount.
    DocumentsFixture() {
        store.setSetting("business_name", "متجر النور");
        store.setSetting("currency", "$");
    }
    // The balance is overwritten with SQL after saveParty, so the printed current balance is
    // exactly this number and does not depend on any ledger entries.
    std::int64_t customer(const std::string& name, double balance) {
        const auto id = service.saveParty(Json{{"name", name}}, "customer", 1);
        db().execute("UPDATE customers SET balance = ? WHERE id = ?", {balance, id});
        return id;
    }
    // Returns the stored row in the form the print methods receive it; the id must exist, because
    // the result is dereferenced.
    Row customerRow(std::int64_t id) { return *db().queryRow("SELECT * FROM customers WHERE id = ?", {id}); }
    // The type fills both entry_type and reference_type. balance_after is stored as given rather
    // than computed, so a test can make it differ from the customer's balance.
    void entry(std::int64_t customerId, const std::string& type, const Value& refNo, double debit, double credit,
               double after, const std::string& at) {
        db().execute(
            "INSERT INTO customer_ledger(customer_id, entry_type, reference_type, reference_no, debit, credit, "
            "balance_after, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {customerId, type, type, refNo, debit, credit, after, at});
    }
};

// ---- customer statement ----

TEST(CustomerStatement, PrintedOldestFirstTwoLinesPerEntry) {
    DocumentsFixture f;
    const auto id = f.customer("ريم", 12.5);
    // The entries are inserted out of date order; the expected text starts with 2025-03-01, so the
    // statement sorts by created_at and not by insertion.
    f.entry(id, "payment", "CP-1", 0, 2.5, 12.5, "2025-03-02T10:00:00.000");
    f.entry(id, "sale", "15", 15, 0, 15, "2025-03-01T09:00:00.000");
    // A null reference number prints as nothing after "manual ", which leaves a trailing space. A
    // debit of 0.125 is exact in binary and rounds up to 0.13.
    f.entry(id, "manual", Value(), 0.125, 0, 12.63, "2025-03-03T08:00:00.000");
    const Row c = f.customerRow(id);
    // Each entry takes two lines: the date part of created_at with the type and reference, then
    // debit, credit and balance_after. The closing line shows customers.balance (12.5), not the
    // last balance_after (12.63).
    EXPECT_EQ(f.print._statementText(c),
              joined({"كشف حساب ريم", kRule, "2025-03-01  sale 15", "عليه 15 $ | له 0 $ | رصيد 15 $",
                      "2025-03-02  payment CP-1", "عليه 0 $ | له 2.5 $ | رصيد 12.5 $", "2025-03-03  manual ",
                      "عليه 0.13 $ | له 0 $ | رصيد 12.63 $", kRule, "الرصيد الحالي: 12.5 $"}));
    // The printed page is exactly the statement text between kPageHead and kPageTail, and it is
    // opened once.
    const fs::path path = f.print.printCustomerStatement(c);
    EXPECT_EQ(f.desktop.opened, std::vector<fs::path>{path});
    EXPECT_EQ(readFile(path), kPageHead + f.print._statementText(c) + kPageTail);
}

TEST(CustomerStatement, WithoutEntries) {
    DocumentsFixture f;
    const Row c = f.customerRow(f.customer("سامي", 0));
    // With no entries the two rules come back to back.
    EXPECT_EQ(f.print._statementText(c), joined({"كشف حساب سامي", kRule, kRule, "الرصيد الحالي: 0 $"}));
}

TEST(CustomerStatement, SharedAsPdfOneLinePerEntry) {
    DocumentsFixture f;
    const auto id = f.customer("ريم", 12.5);
    f.entry(id, "payment", "CP-1", 0, 2.5, 12.5, "2025-03-02T10:00:00.000");
    f.entry(id, "sale", "15", 15, 0, 15, "2025-03-01T09:00:00.000");
    const Row c = f.customerRow(id);
    // The statement's date comes from the fixed clock at minute precision, so it is the time of
    // printing, not of any entry.
    const std::string now = dateTimeMinutes(localIsoText(fixedTime()));
    // The markup has one R row per entry, oldest first, with columns for statement, debit, credit
    // and balance.
    EXPECT_EQ(f.print._statementMarkup(c),
              joined({"[[POS80]]", "C\tكشف حساب عميل", "C\tمتجر النور", "M\tالعميل: ريم", "M\tالتاريخ: " + now, "S",
                      "H\tالبيان\tعليه\tله\tالرصيد", "R\tsale 15\t15\t0\t15", "R\tpayment CP-1\t0\t2.5\t12.5", "S",
                      "T\tالرصيد الحالي\t12.5 $"}));
    // The PDF is named from the customer id and placed under Invoices. It is revealed through
    // desktop.shown rather than opened, and its HTML source stays beside it.
    const fs::path pdf = f.print.shareCustomerStatementPdf(c);
    EXPECT_EQ(pdf, f.docs.path() / "Invoices" / ("customer-statement-" + std::to_string(id) + ".pdf"));
    EXPECT_EQ(f.desktop.shown, std::vector<fs::path>{pdf});
    EXPECT_TRUE(fs::exists(f.docs.path() / "Invoices" / ("customer-statement-" + std::to_string(id) + ".html")));
}

// ---- lists ----

TEST(CustomerBalances, ActiveCustomersByNameWithTheirSum) {
    DocumentsFixture f;
    const auto b = f.customer("باسل", 10.25);
    const auto a = f.customer("أحمد", -3);
    const auto gone = f.customer("تامر", 100);
    // The archived customer is left out of both the list and the total: 10.25 + (-3) = 7.25.
    f.service.archiveParty(gone, "customer", 1);
    // Lines are sorted by name, so أحمد comes before باسل although it was created later. Each line
    // starts with the customer id.
    EXPECT_EQ(f.print._customersText(),
              joined({"أرصدة العملاء", kRule, std::to_string(a) + ". أحمد  -3 $", std::to_string(b) + ". باسل  10.25 $",
                      kRule, "الإجمالي: 7.25 $"}));
    const fs::path path = f.print.printCustomers();
    EXPECT_EQ(f.desktop.opened, std::vector<fs::path>{path});
    EXPECT_EQ(readFile(path), kPageHead + f.print._customersText() + kPageTail);
}

TEST(StockList, QuantitiesAndCostsInPurchaseUnits) {
    DocumentsFixture f;
    f.db().execute("UPDATE products SET active = 0");  // leave the seed products out
    // purchase_factor converts to purchase units. For زيت, 24 / 12 = 2 units at 0.5 × 12 = 6,
    // worth 12. For بن the factor is 0 and its values are printed unchanged.
    f.db().execute(
        "INSERT INTO products(name, cost_price, quantity, purchase_factor, created_at) VALUES "
        "('زيت', 0.5, 24, 12, 't'), ('أرز', 2, 3.5, 1, 't'), ('ملح', 0, 7, 1, 't'), ('بن', 3, 2, 0, 't')");
    // Rows are numbered after sorting by name. The totals are 3.5 + 2 + 2 + 7 = 14.5 units and 7 +
    // 6 + 12 + 0 = 25 in value.
    EXPECT_EQ(f.print._inventoryMarkup(),
              joined({"[[POS80]]", "C\tتقرير جرد المخزون", "C\tمتجر النور", "S", "H\tالاسم\tالكمية\tسعر الشراء\tالقيمة",
                      "R\t1. أرز\t3.5\t2\t7", "R\t2. بن\t2\t3\t6", "R\t3. زيت\t2\t6\t12", "R\t4. ملح\t7\t0\t0", "S",
                      "T\tمجموع الكمية\t14.5", "T\tقيمة المخزون بسعر الشراء\t25 $"}));
    const fs::path path = f.print.printInventory();
    EXPECT_EQ(f.desktop.opened, std::vector<fs::path>{path});
    const std::string rule(40, '-');
    // Rendering drops the [[POS80]] line, turns S into a 40-dash rule and joins the fields of H, R
    // and T lines with four spaces.
    EXPECT_EQ(readFile(path), kPageHead + "تقرير جرد المخزون\nمتجر النور\n" + rule +
                                  "\nالاسم    الكمية    سعر الشراء    القيمة\n1. أرز    3.5    2    7\n2. بن    2    3    6\n"
                                  "3. زيت    2    6    12\n4. ملح    7    0    0\n" +
                                  rule + "\nمجموع الكمية    14.5\nقيمة المخزون بسعر الشراء    25 $" + kPageTail);

    f.store.setSetting("business_name", "");
    const std::string withoutShop = f.print._inventoryMarkup();
    // An empty shop name removes its C line entirely, so the separator follows the title directly.
    EXPECT_EQ(withoutShop.rfind("[[POS80]]\nC\tتقرير جرد المخزون\nS\n", 0), 0u) << withoutShop;
}

// ---- labels ----

Row productRow(const Value& barcode, const std::string& name = "شاي & سكر", double price = 2.5) {
    // The row holds only the four columns the labels read. The default name contains "&" so the
    // tests can check escaping.
    static const auto cols =
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"id", "name", "barcode", "sale_price"});
    return Row(cols, {Value(7), Value(name), barcode, Value(price)});
}

// Labels are 50 by 30 mm boxes in a wrapping flex layout, and each one avoids a page break inside
// it.
const std::string kLabelHead =
    "<!doctype html><html dir=\"rtl\"><head><meta charset=\"utf-8\"><style>\n"
    "@page{margin:2mm}*{box-sizing:border-box}body{margin:0;font-family:Arial,sans-serif;display:flex;flex-wrap:wrap;"
    "align-content:flex-start}.label{width:50mm;height:30mm;padding:2mm;text-align:center;page-break-inside:avoid;"
    "overflow:hidden;border:1px dotted #aaa}.label b{font-size:10px;display:block;white-space:nowrap;overflow:hidden;"
    "text-overflow:ellipsis}.barcode{height:17mm;direction:ltr}.barcode svg{width:100%;height:100%}"
    ".label strong{font-size:11px}</style></head><body>";

TEST(Labels, PageWithTheLabelRepeated) {
    DocumentsFixture f;
    const std::string svg = code128Svg("12/34");
    const std::string label = "<div class=\"label\"><b>شاي &amp; سكر</b>\n<div class=\"barcode\">" + svg +
                              "</div><strong>2.5 $</strong></div>";
    // The padded " 12/34 " gives the same SVG as "12/34", so the barcode is trimmed before
    // encoding. The name's "&" becomes "&amp;".
    EXPECT_EQ(f.print._labelsHtml(productRow(" 12/34 "), 1), kLabelHead + label + "</body></html>");
    const fs::path path = f.print.printProductBarcode(productRow("12/34"), 3);
    // The file name takes the code with "/" replaced by "-", and three copies repeat the same
    // label div three times.
    EXPECT_EQ(path, f.docs.path() / "Invoices" / "Ostrel-Barcode-12-34.html");
    EXPECT_EQ(readFile(path), kLabelHead + label + label + label + "</body></html>");
    EXPECT_EQ(f.desktop.opened, std::vector<fs::path>{path});
}

TEST(Labels, Refusals) {
    DocumentsFixture f;
    // Each case must throw InvalidInputError with exactly its message: a null, empty or
    // whitespace-only barcode; a copy count of 0, 201 or -5; or Arabic text that Code 128 cannot
    // encode.
    const std::vector<std::tuple<Value, std::int64_t, std::string>> cases = {
        {Value(), 1, "أضف باركود للمنتج أولًا"},    {Value(""), 1, "أضف باركود للمنتج أولًا"},
        {Value(" \t"), 1, "أضف باركود للمنتج أولًا"}, {Value("123"), 0, "عدد الملصقات غير صالح"},
        {Value("123"), 201, "عدد الملصقات غير صالح"}, {Value("123"), -5, "عدد الملصقات غير صالح"},
        {Value("باركود"), 1, "لا يمكن تمثيل هذا الباركود بصيغة Code 128"}};
    for (const auto& [code, copies, message] : cases) {
        try {
            f.print.printProductBarcode(productRow(code), copies);
            ADD_FAILURE() << "accepted " << code.toText() << " x" << copies;
        } catch (const InvalidInputError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    EXPECT_TRUE(f.desktop.opened.empty());
    // Refusals happen before any file work: nothing is opened and the Invoices folder is never
    // created.
    EXPECT_FALSE(fs::exists(f.docs.path() / "Invoices"));
    // 200 copies is still accepted, so the valid range is 1 to 200.
    EXPECT_NO_THROW(f.print._labelsHtml(productRow("1"), 200));
}

TEST(Labels, SvgIsWellFormedAndScalable) {
    const std::string svg = code128Svg("A<&>\"B");
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    // A viewBox lets the SVG scale to the 100% box that the label CSS gives it.
    EXPECT_NE(svg.find(" viewBox=\"0 0 "), std::string::npos);
    // The human-readable text under the bars escapes <, &, > and the double quote.
    EXPECT_NE(svg.find(">A&lt;&amp;&gt;&quot;B</text>"), std::string::npos) << svg;
    EXPECT_EQ(svg.substr(svg.size() - 6), "</svg>");
}

// Decodes the label's barcode from its SVG with the system's rasteriser and
// barcode reader.
TEST(Labels, SvgDecodesBackToTheCode) {
    const auto env = platform::processEnvironment();
    const auto rsvg = platform::findOnPath("rsvg-convert", env);
    const auto zbar = platform::findOnPath("zbarimg", env);
    // The test is skipped, not failed, on machines without the rasteriser or the barcode reader.
    if (!rsvg || !zbar) GTEST_SKIP() << "rsvg-convert or zbarimg is not installed";
    TempDir dir;
    // The codes cover digits only, mixed case with punctuation, and an embedded space.
    for (const std::string code : {"6291041500213", "TAV-0042/x", "abc 12"}) {
        const fs::path svg = dir.path() / "label.svg";
        const fs::path png = dir.path() / "label.png";
        std::ofstream(svg) << code128Svg(code);
        // "-z 4" enlarges the image and "-b white" sets a white background, so the reader gets
        // dark bars on a light ground.
        const auto r = runProcess(rsvg->string(), {"-z", "4", "-b", "white", "-o", png.string(), svg.string()});
        ASSERT_TRUE(r.exited && r.exitCode == 0) << r.describe();
        // Only Code 128 is enabled, so a match cannot come from another symbology. --raw prints
        // just the data and a newline.
        const auto z = runProcess(zbar->string(), {"--quiet", "--raw", "-Sdisable", "-Scode128.enable", png.string()});
        ASSERT_TRUE(z.exited && z.exitCode == 0) << z.describe();
        EXPECT_EQ(z.out, code + "\n");
    }
}

// ---- printers ----

TEST(Printers, TestPrintAndTheOnePrinter) {
    DocumentsFixture f;
    const fs::path path = f.print.testPrint();
    // The test page is a preformatted block that starts with the shop name.
    EXPECT_NE(readFile(path).find("<pre>متجر النور\nاختبار طابعة Ostrel\nتم الاتصال بنجاح</pre>"), std::string::npos);
    EXPECT_EQ(f.desktop.opened, std::vector<fs::path>{path});
    // Exactly one printer is listed, the system default.
    const auto printers = f.print.pairedPrinters();
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers[0].name, "طابعة Windows الافتراضية");
    EXPECT_EQ(printers[0].address, "windows-default");
}

}  // namespace
}  // namespace tavlo::test
