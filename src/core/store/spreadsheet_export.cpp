// Workbook export: an empty "Sheet1", then one sheet per table with the
// column names and every row as text cells. Written in the writer's constant
// memory mode (each row goes to disk as it is written), from one consistent
// state of the store.

#include <xlsxwriter.h>

#include <system_error>

#include "store/app_database.h"
#include "store/database.h"
#include "store/queries.h"
#include "store/spreadsheet_exchange.h"
#include "util/clock.h"
#include "util/errors.h"
#include "util/json.h"

namespace tavlo {

namespace fs = std::filesystem;

namespace {

// Every workbook failure reports this one message, whether it comes from opening the file, adding
// a sheet, writing a cell or closing.
const char* const kCannotCreate = "تعذر إنشاء ملف Excel";

// Closes the workbook (and with it the file) on every path.
class Workbook {
public:
    // In libxlsxwriter's constant memory mode each row is flushed to a temporary file in tmpdir
    // once a later row is started, and a flushed row cannot be written again. tmpdir_ is a member
    // so the text that options.tmpdir points at lives as long as the workbook.
    Workbook(const fs::path& file, const fs::path& tmpdir) : tmpdir_(tmpdir.string()) {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = tmpdir_.data();
        wb_ = workbook_new_opt(file.c_str(), &options);
        if (!wb_) throw InvalidStateError(kCannotCreate);
    }
    // Closes only when close() was not reached, which happens when an exception is leaving; any
    // error is ignored here.
    ~Workbook() {
        if (wb_) workbook_close(wb_);
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    lxw_worksheet* addSheet(const std::string& name) {
        lxw_worksheet* ws = workbook_add_worksheet(wb_, name.c_str());
        if (!ws) throw InvalidStateError(kCannotCreate);
        return ws;
    }
    // wb_ is cleared before the result is checked, so the destructor never closes the workbook a
    // second time, even after a failed close.
    void close() {
        const lxw_error rc = workbook_close(wb_);
        wb_ = nullptr;
        if (rc != LXW_NO_ERROR) throw InvalidStateError(kCannotCreate);
    }

private:
    std::string tmpdir_;
    lxw_workbook* wb_ = nullptr;
};

// One text cell. An empty text leaves the cell empty.
void writeText(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const std::string& text) {
    if (worksheet_write_string(ws, row, col, text.c_str(), nullptr) != LXW_NO_ERROR)
        throw InvalidStateError(kCannotCreate);
}

// Doubles are formatted by formatJsonDouble rather than toText; every other value type uses
// toText.
std::string cellText(const Value& v) {
    if (v.isDouble()) return formatJsonDouble(v.doubleValue());
    return v.toText();
}

}  // namespace

// The first name of each pair is the worksheet tab, and the second is the table that is dumped
// into it.
const std::vector<std::pair<std::string, std::string>>& SpreadsheetExchange::workbookSheets() {
    static const std::vector<std::pair<std::string, std::string>> sheets = {
        {"Products", "products"},
        {"Customers", "customers"},
        {"Suppliers", "suppliers"},
        {"Sales", "sales"},
        {"Sale Items", "sale_items"},
        {"Purchases", "purchases"},
        {"Purchase Items", "purchase_items"},
        {"Purchase Returns", "purchase_returns"},
        {"Purchase Return Items", "purchase_return_items"},
        {"Inventory Movements", "inventory_movements"},
        {"Expenses", "expenses"},
        {"Cashbox", "cash_entries"},
    };
    return sheets;
}

fs::path SpreadsheetExchange::exportExcel(const DataProgress& progress) {
    Database& db = store_.database();
    const std::string name = "ostrel-export-" + fileNameTime(store_.clock().localNow()) + ".xlsx";
    // The snapshot stays open until return, so the row counts and every SELECT see the same state
    // and the progress total matches the rows written.
    ReadSnapshot snapshot(db);
    std::int64_t total = 0;
    for (const auto& [sheet, table] : workbookSheets())
        total += db.scalar("SELECT COUNT(*) FROM " + quoteIdentifier(table)).toInt();
    std::int64_t done = 0;
    if (progress) progress(0, total);

    platform::OutputFile file(outputFolder_, name);
    // The writer opens the file by path, so the stream held by OutputFile is closed first.
    file.closeStream();  // the writer opens the file itself
    {
        Workbook wb(file.partialPath(), outputFolder_);
        // "Sheet1" is added first and stays empty; the table sheets follow it in workbookSheets
        // order.
        wb.addSheet("Sheet1");
        for (const auto& [sheet, table] : workbookSheets()) {
            lxw_worksheet* ws = wb.addSheet(sheet);
            Statement st(db, "SELECT * FROM " + quoteIdentifier(table));
            lxw_row_t row = 0;
            while (st.step()) {
                const int n = st.columnCount();
                // The header comes from the first fetched row, so an empty table leaves its sheet
                // with no header as well. In constant memory mode row 0 must also be written
                // before row 1.
                if (row == 0) {
                    const Row first = st.row();
                    for (int c = 0; c < n; ++c)
                        writeText(ws, 0, static_cast<lxw_col_t>(c), first.columns()[static_cast<std::size_t>(c)]);
                }
                ++row;
                for (int c = 0; c < n; ++c) writeText(ws, row, static_cast<lxw_col_t>(c), cellText(st.column(c)));
                // With 12000 rows in all, progress is reported at 5000 and 10000, then once more
                // with the total after commit.
                if (++done % 5000 == 0 && progress) progress(done, total);
            }
        }
        wb.close();
    }
    std::error_code ec;
    // A file of zero bytes, or one whose size cannot be read, counts as failed and is never
    // committed.
    if (fs::file_size(file.partialPath(), ec) == 0 || ec) throw InvalidStateError(kCannotCreate);
    const fs::path path = file.commit();
    if (progress) progress(total, total);
    return path;
}

}  // namespace tavlo
