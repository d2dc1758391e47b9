// Statements, lists, barcode labels, the printer test and the printer list.

#include <vector>

#include "platform/desktop_services.h"
#include "print/barcode_svg.h"
#include "print/document_lines.h"
#include "print/print_service.h"
#include "store/app_database.h"
#include "store/queries.h"
#include "text/utf8.h"
#include "util/errors.h"

namespace tavlo {

namespace fs = std::filesystem;

namespace {

// Separator of the plain-text documents (statement and customer list). Such a line has no tab, so
// _receiptHtml prints it unchanged as 32 dashes; a markup "S" line becomes 40.
const std::string kRule(32, '-');

// The customer's ledger, oldest entry first.
Rows ledgerOldestFirst(AppDatabase& store, const Row& customer) {
    // Reverses the rows customerLedger returns into a new Rows. An empty ledger gives empty Rows.
    Rows entries = Queries(store).customerLedger(customer["id"].toInt());
    return Rows(entries.rbegin(), entries.rend());
}

// Each label is a 50 × 30 mm box. flex-wrap lays the boxes out row by row across the page, and
// page-break-inside keeps a box from splitting over two pages. The name is cut to one line with an
// ellipsis. The barcode box is set left-to-right inside the right-to-left page.
constexpr const char* kLabelStyle =
    "@page{margin:2mm}*{box-sizing:border-box}body{margin:0;font-family:Arial,sans-serif;display:flex;"
    "flex-wrap:wrap;align-content:flex-start}.label{width:50mm;height:30mm;padding:2mm;text-align:center;"
    "page-break-inside:avoid;overflow:hidden;border:1px dotted #aaa}.label b{font-size:10px;display:block;"
    "white-space:nowrap;overflow:hidden;text-overflow:ellipsis}.barcode{height:17mm;direction:ltr}"
    ".barcode svg{width:100%;height:100%}.label strong{font-size:11px}";

}  // namespace

// ---- customer statement ----

std::string PrintService::_statementText(const Row& customer) {
    // Each ledger entry takes two text lines: its date, type and reference, then its debit, credit
    // and running balance.
    const std::string currency = setting("currency");
    std::vector<std::string> lines = {"كشف حساب " + customer["name"].toText(), kRule};
    for (const Row& e : ledgerOldestFirst(store_, customer)) {
        // The first 10 characters of created_at, the date part of an ISO date-time. A shorter text
        // is kept whole.
        lines.push_back(e["created_at"].toText().substr(0, 10) + "  " + e["entry_type"].toText() + " " +
                        e["reference_no"].toText());
        // Null amounts print as 0 through _number.
        lines.push_back("عليه " + _number(e["debit"]) + " " + currency + " | له " + _number(e["credit"]) + " " +
                        currency + " | رصيد " + _number(e["balance_after"]) + " " + currency);
    }
    lines.push_back(kRule);
    // The closing figure is read from the customer row, not from the last ledger entry's
    // balance_after.
    lines.push_back("الرصيد الحالي: " + _money(customer["balance"], currency));
    return joinLines(lines);
}

// Markup form of the statement, used for the PDF. Each entry is one "R" row whose cells are the
// description, debit, credit and balance after.
std::string PrintService::_statementMarkup(const Row& customer) {
    const std::string currency = setting("currency");
    std::vector<std::string> lines = {kPaperMarker,
                                      "C\tكشف حساب عميل",
                                      "C\t" + setting("business_name"),
                                      "M\tالعميل: " + customer["name"].toText(),
                                      "M\tالتاريخ: " + nowMinutes(),
                                      "S",
                                      "H\tالبيان\tعليه\tله\tالرصيد"};
    for (const Row& e : ledgerOldestFirst(store_, customer))
        lines.push_back("R\t" + e["entry_type"].toText() + " " + e["reference_no"].toText() + "\t" +
                        _number(e["debit"]) + "\t" + _number(e["credit"]) + "\t" + _number(e["balance_after"]));
    lines.push_back("S");
    lines.push_back("T\tالرصيد الحالي\t" + _money(customer["balance"], currency));
    return joinLines(lines);
}

// The plain text goes through printText. _receiptHtml prints its tab-free lines as they are and
// drops nothing, since the text has no paper marker.
fs::path PrintService::printCustomerStatement(const Row& customer) { return printText(_statementText(customer)); }

fs::path PrintService::shareCustomerStatementPdf(const Row& customer) {
    // createPdf is true, so the result is the PDF, or the HTML page when no PDF could be made. The
    // customer id becomes part of the sanitised file name.
    const fs::path path = _saveWindowsDocument("customer-statement-" + customer["id"].toText(),
                                               _receiptHtml(_statementMarkup(customer)), true);
    desktop_.showInFileManager(path);
    return path;
}

// ---- lists ----

std::string PrintService::_customersText() {
    const std::string currency = setting("currency");
    std::vector<std::string> lines = {"أرصدة العملاء", kRule};
    // Running total of every listed customer's balance, shown after the rule as the grand total.
    double sum = 0;
    for (const Row& c : Queries(store_).customers()) {
        lines.push_back(c["id"].toText() + ". " + c["name"].toText() + "  " + _number(c["balance"]) + " " + currency);
        sum += c["balance"].toDouble();
    }
    lines.push_back(kRule);
    lines.push_back("الإجمالي: " + _money(sum, currency));
    return joinLines(lines);
}

fs::path PrintService::printCustomers() { return printText(_customersText()); }

std::string PrintService::_inventoryMarkup() {
    const std::string currency = setting("currency");
    const std::string shopName = setting("business_name");
    // The shop-name line is added only when business_name is set.
    std::vector<std::string> lines = {kPaperMarker, "C\tتقرير جرد المخزون"};
    if (!shopName.empty()) lines.push_back("C\t" + shopName);
    lines.push_back("S");
    lines.push_back("H\tالاسم\tالكمية\tسعر الشراء\tالقيمة");
    // Every product, sorted by name; other filters keep ProductQuery's defaults.
    ProductQuery all;
    all.sortBy = "name";
    double totalQuantity = 0;
    double totalValue = 0;
    // Row numbers start at 1.
    std::size_t position = 0;
    for (const auto& listing : Queries(store_).products(all)) {
        const Row& p = listing.product;
        // Quantities are kept in base units; the list counts purchase units.
        // A factor that is missing (or not positive, which would divide by
        // zero) counts as 1.
        double f = p["purchase_factor"].isNull() ? 1.0 : p["purchase_factor"].toDouble();
        // !(f > 0) also catches NaN, which f <= 0 would let through. Example: quantity 24 base
        // units with factor 12 gives q = 2; cost_price 1.5 per base unit gives c = 18; value = 36.
        if (!(f > 0)) f = 1.0;
        const double q = p["quantity"].toDouble() / f;
        // Cost per base unit scaled up to cost per purchase unit. A null cost counts as 0.
        const double c = (p["cost_price"].isNull() ? 0.0 : p["cost_price"].toDouble()) * f;
        // c × q equals cost_price × quantity, so the factor changes the shown units but not the
        // value.
        const double value = c * q;
        totalQuantity += q;
        totalValue += value;
        lines.push_back("R\t" + std::to_string(++position) + ". " + p["name"].toText() + "\t" + _number(q) + "\t" +
                        _number(c) + "\t" + _number(value));
    }
    lines.push_back("S");
    lines.push_back("T\tمجموع الكمية\t" + _number(totalQuantity));
    lines.push_back("T\tقيمة المخزون بسعر الشراء\t" + _money(totalValue, currency));
    return joinLines(lines);
}

fs::path PrintService::printInventory() { return printText(_inventoryMarkup()); }

// ---- labels ----

namespace {
std::string labelCode(const Row& product) {
    // Surrounding white space is trimmed, so a barcode of blanks only counts as none.
    const std::string raw = product["barcode"].toText();  // none reads as ""
    return std::string(trimWhiteSpace(raw));
}
}  // namespace

std::string PrintService::_labelsHtml(const Row& product, std::int64_t copies) {
    const std::string code = labelCode(product);
    // Checked before the copy count, so a product without a barcode reports that first.
    if (code.empty()) throw InvalidInputError("أضف باركود للمنتج أولًا");
    // Accepted range is 1..kMaxLabelCopies (200).
    if (copies < 1 || copies > kMaxLabelCopies) throw InvalidInputError("عدد الملصقات غير صالح");
    // One label is built once and repeated. Only the product name is escaped, because the SVG is
    // inserted as markup. code128Svg throws InvalidInputError for a code it cannot encode.
    const std::string label = "<div class=\"label\"><b>" + _escape(product["name"].toText()) + "</b>\n" +
                              "<div class=\"barcode\">" + code128Svg(code) + "</div><strong>" +
                              _money(product["sale_price"], setting("currency")) + "</strong></div>";
    std::string page = std::string("<!doctype html><html dir=\"rtl\"><head><meta charset=\"utf-8\"><style>") + "\n" +
                       kLabelStyle + "</style></head><body>";
    // Sized for every copy up front, plus room for the closing tags.
    page.reserve(page.size() + label.size() * static_cast<std::size_t>(copies) + 16);
    for (std::int64_t i = 0; i < copies; ++i) page += label;
    page += "</body></html>";
    return page;
}

fs::path PrintService::printProductBarcode(const Row& product, std::int64_t copies) {
    const std::string html = _labelsHtml(product, copies);
    // The code is read again for the file name. _documentName turns any character outside A-Z a-z
    // 0-9 . _ - into "-". Labels are opened as HTML, with no PDF.
    const fs::path path = _saveWindowsDocument("Ostrel-Barcode-" + labelCode(product), html);
    desktop_.openWithDefaultHandler(path);
    return path;
}

// ---- printers ----

fs::path PrintService::testPrint() {
    // Three tab-free lines, printed unchanged by _receiptHtml.
    return printText(setting("business_name") + "\n" + "اختبار طابعة Ostrel" + "\n" + "تم الاتصال بنجاح");
}

// A single fixed entry. No printers are queried.
std::vector<PrinterEntry> PrintService::pairedPrinters() const {
    // Printing always goes through the desktop's default handler.
    return {PrinterEntry{"طابعة Windows الافتراضية", "windows-default"}};
}

}  // namespace tavlo
