#pragma once
// The shop's printed documents. Every document but the barcode labels is
// first composed as receipt markup (see below), then rendered as an HTML page
// for an 80 mm receipt printer, saved in the invoices folder and handed to
// the desktop: opened with its default handler (the user prints from there),
// or saved as PDF too and shown selected in the file manager.
//
// Receipt markup: lines separated by "\n". The first line is the paper marker
// "[[POS80]]" (not printed). Every other line is "S" (a separator), or a kind
// letter followed by cells, each preceded by a tab:
//   C  one centred text (title, shop name, phone, address, footer)
//   M  one detail text ("رقم الفاتورة: 12")
//   H  the column headings of the item table
//   R  one item: "1. name", quantity, price, line total
//   T  a total: label, value
// A line without a tab is printed unchanged.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/value.h"

namespace tavlo {

class AppDatabase;
class Clock;
namespace platform {
class DesktopServices;
class HtmlToPdf;
}  // namespace platform

// A printer the settings screen offers.
struct PrinterEntry {
    std::string name;
    std::string address;
};

class PrintService {
public:
    static constexpr const char* kPaperMarker = "[[POS80]]";
    static constexpr int kMaxLabelCopies = 200;

    // Documents are saved in documentsFolder/"Invoices" (created when missing).
    PrintService(AppDatabase& store, Clock& clock, platform::DesktopServices& desktop, platform::HtmlToPdf& pdf,
                 std::filesystem::path documentsFolder);

    // The folder the documents are saved in.
    std::filesystem::path invoicesFolder() const { return documentsFolder_ / "Invoices"; }

    // ---- invoices (print_service.cpp) ----

    // Renders any markup as a receipt page named "receipt-<epoch ms>", saves
    // it and opens it. Returns the saved file.
    std::filesystem::path printText(const std::string& markup);
    // The receipt of a sales row (id, invoice_no, customer_id, customer_name,
    // created_at, total, paid), printed through printText.
    std::filesystem::path printSale(const Row& sale);
    // The invoice of a purchases row, printed through printText.
    std::filesystem::path printPurchase(const Row& purchase);
    // The shared form of a sale, saved as "sale-<invoice_no>" in HTML and
    // PDF and shown in the file manager. Returns the PDF, or the HTML file
    // when no PDF could be made.
    std::filesystem::path shareSalePdf(const Row& sale);

    // ---- statements, lists, labels (print_documents.cpp) ----

    std::filesystem::path printCustomerStatement(const Row& customer);
    std::filesystem::path shareCustomerStatementPdf(const Row& customer);
    std::filesystem::path printCustomers();
    std::filesystem::path printInventory();
    // Throws InvalidInputError without a barcode or with copies outside 1..200.
    std::filesystem::path printProductBarcode(const Row& product, std::int64_t copies);
    std::filesystem::path testPrint();
    std::vector<PrinterEntry> pairedPrinters() const;

    // ---- the composed texts (exposed for the documents and their tests) ----

    // The markup of each document, as printText receives it.
    std::string _saleMarkup(const Row& sale);
    std::string _purchaseMarkup(const Row& purchase);
    std::string _sharedSaleMarkup(const Row& sale);
    std::string _statementText(const Row& customer);
    std::string _statementMarkup(const Row& customer);
    std::string _customersText();
    std::string _inventoryMarkup();
    // The label page (checks as printProductBarcode).
    std::string _labelsHtml(const Row& product, std::int64_t copies);

    // The receipt page of a markup text.
    static std::string _receiptHtml(const std::string& markup);
    // &, <, >, " as entities (in that order).
    static std::string _escape(std::string_view text);
    // Saves the page as UTF-8 under the sanitised name + ".html" (replacing an
    // existing file); with createPdf also prints it to name + ".pdf" and
    // returns the PDF when one was made. Returns the file to show.
    std::filesystem::path _saveWindowsDocument(const std::string& name, const std::string& html,
                                               bool createPdf = false);
    // Every character of name outside A-Z a-z 0-9 . _ - becomes "-".
    static std::string _documentName(std::string_view name);
    // Two decimals at most, trailing zeros dropped, no grouping: 12.5, 100.1, -3.
    static std::string _number(double value);
    static std::string _number(const Value& value);  // null reads as 0
    // _number(value) + " " + currency.
    static std::string _money(const Value& value, const std::string& currency);
    // False only when the setting "receipt_" + item holds exactly "0".
    bool _enabled(std::string_view item);

private:
    std::string setting(std::string_view key);
    // The shop's name, phone and address lines of an invoice, each when its
    // switch is on and it is set.
    void addShopLines(std::vector<std::string>& lines);
    // The item count and total quantity lines of an invoice, when switched on.
    void addCountLines(std::vector<std::string>& lines, const Rows& items);
    // The current local date and time as "YYYY-MM-DD HH:MM".
    std::string nowMinutes();

    AppDatabase& store_;
    Clock& clock_;
    platform::DesktopServices& desktop_;
    platform::HtmlToPdf& pdf_;
    std::filesystem::path documentsFolder_;
};

// The invoice number of a sales or purchases row: invoice_no, or its id when
// the row has no number.
std::string invoiceNumberOf(const Row& row);
// The first 16 characters of a local ISO date-time with "T" as a blank.
std::string dateTimeMinutes(const std::string& localIso);

}  // namespace tavlo
