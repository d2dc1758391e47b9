#pragma once
// SpreadsheetExchange: shop data out as CSV sections or one XLSX workbook,
// and products, customers and suppliers in from a workbook.
//
// Exports are saved in the output folder, written whole (a failed export
// leaves no file behind). Imports only add rows: a row whose product,
// customer or supplier already exists (active, same name ignoring Latin
// letter case; for products also the same barcode) is skipped, and existing
// records are never changed. Imported rows are not synchronised, get no price
// lot, movement or audit row.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/output_files.h"

namespace tavlo {

class AppDatabase;

class SpreadsheetExchange {
public:
    // The largest workbook file importExcel reads.
    static constexpr std::uintmax_t kMaxWorkbookBytes = 64u << 20;

    SpreadsheetExchange(AppDatabase& store, std::filesystem::path outputFolder);

    // CSV section keys and their tables: products, customers, suppliers,
    // sales, purchases, inventory (inventory_movements).
    static const std::vector<std::pair<std::string, std::string>>& csvSections();
    // Workbook sheets and their tables, in sheet order.
    static const std::vector<std::pair<std::string, std::string>>& workbookSheets();

    // Writes "ostrel-<key>-<local date>.csv": a byte-order mark, the column
    // names, one line per row (every field quoted), LF line ends. Fails with
    // "نوع التصدير غير صالح" for another key and "لا توجد بيانات للتصدير"
    // when the table is empty.
    std::filesystem::path exportCsv(const std::string& key);

    // Writes "ostrel-export-<local time>.xlsx": an empty "Sheet1", then one
    // sheet per table (column names, then every row as text cells). Fails
    // with "تعذر إنشاء ملف Excel" when the workbook cannot be written.
    std::filesystem::path exportExcel(const DataProgress& progress = {});

    // Reads the workbook file and imports it (importExcelBytes). A file that
    // cannot be read fails with "تعذر قراءة الملف".
    std::int64_t importExcel(const std::filesystem::path& file, const DataProgress& progress = {});
    // Imports the sheets of a workbook; returns the number of rows added. A
    // workbook that cannot be decoded fails with "تعذر قراءة الملف" before
    // anything is written. Each row is checked and added in its own
    // transaction; progress counts the rows of the sheets that are read.
    std::int64_t importExcelBytes(std::string_view bytes, const DataProgress& progress = {});

    // A cell's value as trimmed text; empty text when the cell or its value
    // is missing.
    static std::string _cell(const std::optional<std::string>& cell);

private:
    AppDatabase& store_;
    std::filesystem::path outputFolder_;
};

}  // namespace tavlo
