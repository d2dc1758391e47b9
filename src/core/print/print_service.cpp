// The receipt page, the document files, and the three invoice documents.

#include "print/print_service.h"

#include <fstream>

#include "platform/desktop_services.h"
#include "platform/html_to_pdf.h"
#include "platform/output_file.h"
#include "print/document_lines.h"
#include "store/app_database.h"
#include "store/queries.h"
#include "text/number_format.h"
#include "text/utf8.h"
#include "util/clock.h"

namespace tavlo {

namespace fs = std::filesystem;

namespace {

// An 80 mm page. The text sits in a pre element so the blanks between cells are kept. pre-wrap
// wraps long lines, and the text is right-aligned for Arabic.
constexpr const char* kReceiptStyle =
    "@page{size:80mm auto;margin:5mm}body{font-family:Arial,\"Segoe UI\",sans-serif;margin:0;color:#111}"
    "pre{font:700 14px/1.7 Arial,\"Segoe UI\",sans-serif;white-space:pre-wrap;text-align:right}";

// One markup line: the kind letter and its cells, each after a tab.
std::string line(std::string_view kind, std::initializer_list<std::string> cells) {
    // Example: line("T", {"المجموع", "10"}) gives "T\tالمجموع\t10".
    std::string out(kind);
    for (const auto& c : cells) {
        out += '\t';
        out += c;
    }
    return out;
}

// The sale's item table: "S", the headings, one "R" per item, "S".
void itemTable(std::vector<std::string>& lines, const Rows& items, const char* priceHeading, const char* priceColumn) {
    // priceColumn picks the price read from each item row: "price" for sales, "cost_price" for
    // purchases.
    lines.push_back("S");
    lines.push_back(line("H", {"الاسم", "الكمية", priceHeading, "المجموع"}));
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Row& it = items[i];
        // Items are numbered from 1 in the order saleItems/purchaseItems return them.
        lines.push_back(line("R", {std::to_string(i + 1) + ". " + it["product_name"].toText(),
                                   PrintService::_number(it["quantity"]), PrintService::_number(it[priceColumn]),
                                   PrintService::_number(it["total"])}));
    }
    lines.push_back("S");
}

double sumQuantities(const Rows& items) {
    double sum = 0;
    for (const auto& it : items) sum += it["quantity"].toDouble();
    return sum;
}

}  // namespace

std::string invoiceNumberOf(const Row& row) {
    const Value& no = row["invoice_no"];
    // A null or empty invoice_no falls back to the row id, so every document still has a number.
    if (no.isNull() || no.toText().empty()) return row["id"].toText();
    return no.toText();
}

std::string dateTimeMinutes(const std::string& localIso) {
    // Example: "YYYY-MM-DDTHH:MM:SS" becomes "YYYY-MM-DD HH:MM". A shorter text is kept whole, and
    // any "T" in it is replaced.
    std::string out = localIso.substr(0, 16);
    for (char& c : out)
        if (c == 'T') c = ' ';
    return out;
}

// Holds references only, so the store, clock and desktop services must outlive the service.
PrintService::PrintService(AppDatabase& store, Clock& clock, platform::DesktopServices& desktop,
                           platform::HtmlToPdf& pdf, fs::path documentsFolder)
    : store_(store), clock_(clock), desktop_(desktop), pdf_(pdf), documentsFolder_(std::move(documentsFolder)) {}

// Each call reads the store again; nothing is cached here.
std::string PrintService::setting(std::string_view key) { return store_.setting(key); }

std::string PrintService::nowMinutes() { return dateTimeMinutes(clock_.localNow()); }

// ---- texts ----

std::string PrintService::_number(double value) { return fieldNumber(value); }

// A null value prints as 0.
std::string PrintService::_number(const Value& value) { return _number(value.isNull() ? 0.0 : value.toDouble()); }

std::string PrintService::_money(const Value& value, const std::string& currency) {
    return _number(value) + " " + currency;
}

bool PrintService::_enabled(std::string_view item) {
    // "footer" maps to receipt_footer_enabled because receipt_footer holds the footer text itself.
    // A missing setting reads as empty text, which is not "0", so every switch is on by default.
    const std::string key = item == "footer" ? std::string("receipt_footer_enabled") : "receipt_" + std::string(item);
    return setting(key) != "0";
}

std::string PrintService::_escape(std::string_view text) { return escapeMarkup(text); }

std::string PrintService::_receiptHtml(const std::string& markup) {
    std::vector<std::string> printed;
    std::size_t start = 0;
    // Using <= keeps the text after the last line feed, so a trailing "\n" adds one empty printed
    // line. An empty markup gives one empty line.
    while (start <= markup.size()) {
        std::size_t end = markup.find('\n', start);
        if (end == std::string::npos) end = markup.size();
        const std::string_view l(markup.data() + start, end - start);
        // After the last line, start becomes size() + 1, which ends the loop.
        start = end + 1;
        // The paper marker is dropped wherever it appears.
        if (l == kPaperMarker) continue;
        if (l == "S") {
            printed.emplace_back(40, '-');
        } else if (const auto tab = l.find('\t'); tab != std::string_view::npos) {
            // The cells after the kind letter, four blanks apart.
            std::string cells;
            // Starting at the first tab drops the kind letter. Example: "T\tالمجموع\t10" prints as
            // "المجموع    10".
            std::size_t pos = tab;
            bool first = true;
            while (pos != std::string_view::npos) {
                const std::size_t next = l.find('\t', pos + 1);
                if (!first) cells += "    ";
                // For the last cell, npos takes the rest of the line.
                cells += l.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1);
                first = false;
                pos = next;
            }
            printed.push_back(std::move(cells));
        } else {
            // Lines without a tab, such as the dashed rules of the text documents, pass through
            // unchanged.
            printed.emplace_back(l);
        }
    }
    // The whole text is escaped once, after joining, so names containing & < > " cannot break the
    // page.
    return std::string("<!doctype html><html dir=\"rtl\"><head><meta charset=\"utf-8\"><style>") + "\n" +
           kReceiptStyle + "</style></head><body><pre>" + _escape(joinLines(printed)) + "</pre></body></html>";
}

// ---- files ----

std::string PrintService::_documentName(std::string_view name) {
    std::string out;
    for (std::size_t pos = 0; pos < name.size();) {
        // Works per code point, so a multi-byte character becomes a single "-". Invalid bytes
        // count as U+FFFD and also become "-". Example: "فاتورة 12" becomes "-------12".
        const Utf8Char ch = decodeUtf8(name, pos);
        const char32_t c = ch.valid ? ch.codePoint : 0xFFFD;
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '_' || c == '-';
        out += kept ? static_cast<char>(c) : '-';
        pos += ch.length;
    }
    return out;
}

fs::path PrintService::_saveWindowsDocument(const std::string& name, const std::string& html, bool createPdf) {
    const fs::path folder = invoicesFolder();
    const std::string base = _documentName(name);
    // Written beside its name, flushed to disk and renamed into place, so a
    // document is never half-written.
    const fs::path htmlPath = platform::saveOutputFile(folder, base + ".html", html);
    // Without createPdf the HTML file is the result.
    if (!createPdf) return htmlPath;
    const fs::path pdfPath = folder / (base + ".pdf");
    // An older PDF of the same name must not be shown in place of this one.
    std::error_code ec;
    // A failed removal is ignored.
    fs::remove(pdfPath, ec);
    // The PDF is returned only when printToPdf reports success and the file exists; otherwise the
    // caller gets the HTML page.
    if (pdf_.printToPdf(htmlPath, pdfPath) && fs::exists(pdfPath, ec)) return pdfPath;
    return htmlPath;
}

fs::path PrintService::printText(const std::string& markup) {
    // The name comes from referenceMillis, so two prints in the same millisecond get the same file
    // name.
    const fs::path path =
        _saveWindowsDocument("receipt-" + std::to_string(clock_.referenceMillis()), _receiptHtml(markup));
    desktop_.openWithDefaultHandler(path);
    return path;
}

// ---- invoices ----

void PrintService::addShopLines(std::vector<std::string>& lines) {
    // Each shop line needs both its receipt switch on and a non-empty setting.
    if (const auto name = setting("business_name"); _enabled("shop_name") && !name.empty())
        lines.push_back(line("C", {name}));
    if (const auto phone = setting("business_phone"); _enabled("phone") && !phone.empty())
        lines.push_back(line("C", {phone}));
    if (const auto address = setting("business_address"); _enabled("address") && !address.empty())
        lines.push_back(line("C", {address}));
}

void PrintService::addCountLines(std::vector<std::string>& lines, const Rows& items) {
    // The item count is the number of item rows; the total quantity sums their quantities.
    if (_enabled("line_count")) lines.push_back(line("T", {"عدد الأصناف", std::to_string(items.size())}));
    if (_enabled("total_quantity")) lines.push_back(line("T", {"الكمية الإجمالية", _number(sumQuantities(items))}));
}

std::string PrintService::_saleMarkup(const Row& sale) {
    const Rows items = Queries(store_).saleItems(sale["id"].toInt());
    const std::string currency = setting("currency");

    // The customer's balance before and after this sale, from its ledger row.
    std::optional<Row> ledger;
    // Only sales with a customer look up the ledger: the first ledger row by id that refers to
    // this sale. Without one, the two balance lines are left out.
    if (!sale["customer_id"].isNull())
        ledger = store_.database().queryRow(
            "SELECT debit, credit, balance_after FROM customer_ledger WHERE customer_id = ? AND reference_type = 'sale' "
            "AND reference_id = ? ORDER BY id LIMIT 1",
            {sale["customer_id"], sale["id"]});

    std::vector<std::string> lines = {kPaperMarker, line("C", {"فاتورة مبيعات"})};
    addShopLines(lines);
    // With invoice_no switched off, a generic title stands in place of the number.
    lines.push_back(_enabled("invoice_no") ? line("M", {"رقم الفاتورة: " + invoiceNumberOf(sale)})
                                           : line("M", {"فاتورة بيع"}));
    if (_enabled("date")) lines.push_back(line("M", {"التاريخ والوقت: " + dateTimeMinutes(sale["created_at"].toText())}));
    if (const auto customer = sale["customer_name"].toText(); _enabled("customer") && !customer.empty())
        lines.push_back(line("M", {"العميل: " + customer}));
    itemTable(lines, items, "السعر", "price");
    addCountLines(lines, items);
    if (_enabled("total")) lines.push_back(line("T", {"المجموع", _money(sale["total"], currency)}));
    if (ledger && _enabled("previous_balance")) {
        const double previous =
            (*ledger)["balance_after"].toDouble() - (*ledger)["debit"].toDouble() + (*ledger)["credit"].toDouble();
        lines.push_back(line("T", {"الحساب السابق", _money(previous, currency)}));
    }
    if (_enabled("paid")) lines.push_back(line("T", {"المدفوع", _money(sale["paid"], currency)}));
    if (_enabled("remaining"))
        lines.push_back(
            line("T", {"الحساب المتبقي", _money(sale["total"].toDouble() - sale["paid"].toDouble(), currency)}));
    if (ledger && _enabled("new_balance"))
        lines.push_back(line("T", {"الرصيد الجديد", _money((*ledger)["balance_after"], currency)}));
    if (_enabled("footer")) {
        const std::string footer = setting("receipt_footer");
        // An empty footer setting falls back to a default thank-you line.
        lines.push_back(line("C", {footer.empty() ? std::string("شكراً لزيارتكم") : footer}));
    }
    return joinLines(lines);
}

std::string PrintService::_purchaseMarkup(const Row& purchase) {
    const Rows items = Queries(store_).purchaseItems(purchase["id"].toInt());
    const std::string currency = setting("currency");

    // A purchase always prints its number, supplier and totals. Only the shop lines, date, counts
    // and footer follow the receipt switches.
    std::vector<std::string> lines = {kPaperMarker, line("C", {"فاتورة مشتريات"})};
    addShopLines(lines);
    lines.push_back(line("M", {"رقم الفاتورة: " + invoiceNumberOf(purchase)}));
    if (_enabled("date"))
        lines.push_back(line("M", {"التاريخ والوقت: " + dateTimeMinutes(purchase["created_at"].toText())}));
    if (const auto supplier = purchase["supplier_name"].toText(); !supplier.empty())
        lines.push_back(line("M", {"المورد: " + supplier}));
    itemTable(lines, items, "سعر الشراء", "cost_price");
    addCountLines(lines, items);
    lines.push_back(line("T", {"المجموع", _money(purchase["total"], currency)}));
    lines.push_back(line("T", {"المدفوع", _money(purchase["paid"], currency)}));
    lines.push_back(
        line("T", {"المتبقي", _money(purchase["total"].toDouble() - purchase["paid"].toDouble(), currency)}));
    // The footer switch shows a fixed copy note, not the receipt_footer text.
    if (_enabled("footer")) lines.push_back(line("C", {"نسخة فاتورة شراء"}));
    return joinLines(lines);
}

// The shared form ignores every receipt switch. A sale without a customer name is labelled as a
// cash customer.
std::string PrintService::_sharedSaleMarkup(const Row& sale) {
    const Rows items = Queries(store_).saleItems(sale["id"].toInt());
    const std::string currency = setting("currency");
    const std::string customer = sale["customer_name"].toText();
    std::vector<std::string> lines = {kPaperMarker,
                                      line("C", {"فاتورة مبيعات"}),
                                      line("C", {setting("business_name")}),
                                      line("M", {"رقم الفاتورة: " + invoiceNumberOf(sale)}),
                                      line("M", {"التاريخ: " + dateTimeMinutes(sale["created_at"].toText())}),
                                      line("M", {"العميل: " + (customer.empty() ? std::string("عميل نقدي") : customer)})};
    itemTable(lines, items, "السعر", "price");
    lines.push_back(line("T", {"المجموع", _money(sale["total"], currency)}));
    lines.push_back(line("T", {"المدفوع", _money(sale["paid"], currency)}));
    lines.push_back(line("T", {"المتبقي", _money(sale["total"].toDouble() - sale["paid"].toDouble(), currency)}));
    lines.push_back(line("C", {"شكراً لزيارتكم"}));
    return joinLines(lines);
}

fs::path PrintService::printSale(const Row& sale) { return printText(_saleMarkup(sale)); }

fs::path PrintService::printPurchase(const Row& purchase) { return printText(_purchaseMarkup(purchase)); }

fs::path PrintService::shareSalePdf(const Row& sale) {
    // Named "sale-" plus the invoice number, sanitised by _documentName, and made as a PDF when
    // possible.
    const fs::path path =
        _saveWindowsDocument("sale-" + invoiceNumberOf(sale), _receiptHtml(_sharedSaleMarkup(sale)), true);
    desktop_.showInFileManager(path);
    return path;
}

}  // namespace tavlo
