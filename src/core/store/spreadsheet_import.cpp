// Workbook import: products, customers and suppliers recognised by their
// Arabic or English column headers. The whole workbook is decoded before the
// first row is written; then each row is checked and added on its own.

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <system_error>

#include "store/app_database.h"
#include "store/database.h"
#include "store/spreadsheet_exchange.h"
#include "store/xlsx_reader.h"
#include "text/utf8.h"
#include "util/clock.h"
#include "util/errors.h"

namespace tavlo {

namespace fs = std::filesystem;

namespace {

const char* const kCannotRead = "تعذر قراءة الملف";

enum class SheetKind { Products, Customers, Suppliers };

// Latin letters to lower case; other characters (Arabic has no case) as they are.
std::string lowerLatin(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

SheetKind kindOf(const std::string& sheetName) {
    const std::string n = lowerLatin(std::string(trimWhiteSpace(sheetName)));
    if (n == "customers" || n == "العملاء") return SheetKind::Customers;
    if (n == "suppliers" || n == "الموردون" || n == "الموردين") return SheetKind::Suppliers;
    return SheetKind::Products;
}

enum Field { Name, Barcode, Category, SalePrice, Cost, Quantity, LowStock, FieldCount };

const std::array<std::vector<std::string>, FieldCount>& acceptedHeaders() {
    static const std::array<std::vector<std::string>, FieldCount> headers = {{
        {"الاسم", "اسم المنتج", "name", "product"},
        {"الباركود", "barcode"},
        {"الفئة", "category"},
        {"سعر البيع", "price", "sale price"},
        {"التكلفة", "cost", "cost price"},
        {"الكمية", "quantity", "stock"},
        {"حد الطلب", "low stock", "reorder"},
    }};
    return headers;
}

// A plain decimal number: optional sign, digits with an optional fraction
// (".5" and "5." included), optional exponent. Anything else, and a number
// too large to hold, is none.
std::optional<double> plainDecimal(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t mantissa = i;
    std::size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++expDigits;
        if (expDigits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    // from_chars reads no "+"; the sign is applied here.
    double value = 0;
    const char* begin = s.data() + mantissa;
    const auto [end, ec] = std::from_chars(begin, s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return s[0] == '-' ? -value : value;
}

// A number cell of the import: "," read as ".", 0 when empty or not a number.
double numberCell(const std::string& text) {
    std::string s = text;
    for (char& c : s)
        if (c == ',') c = '.';
    return plainDecimal(s).value_or(0.0);
}

}  // namespace

std::string SpreadsheetExchange::_cell(const std::optional<std::string>& cell) {
    if (!cell) return {};
    return std::string(trimWhiteSpace(*cell));
}

std::int64_t SpreadsheetExchange::importExcel(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size > kMaxWorkbookBytes) throw InvalidInputError(kCannotRead);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InvalidInputError(kCannotRead);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (static_cast<std::uintmax_t>(in.gcount()) != size) throw InvalidInputError(kCannotRead);
    return importExcelBytes(bytes);
}

std::int64_t SpreadsheetExchange::importExcelBytes(std::string_view bytes) {
    std::vector<XlsxSheet> sheets;
    try {
        sheets = readXlsx(bytes);
    } catch (const XlsxError&) {
        throw InvalidInputError(kCannotRead);
    }

    Database& db = store_.database();
    std::int64_t count = 0;
    for (const auto& sheet : sheets) {
        if (sheet.rows.empty()) continue;
        const SheetKind kind = kindOf(sheet.name);

        // Each field's column: the leftmost header cell that matches.
        std::array<std::optional<std::size_t>, FieldCount> column{};
        const XlsxRow& header = sheet.rows.front();
        for (const auto& cell : header.cells) {
            const std::string h = lowerLatin(_cell(cell.value));
            for (int f = 0; f < FieldCount; ++f) {
                if (column[f]) continue;
                for (const auto& accepted : acceptedHeaders()[f])
                    if (h == accepted) column[f] = cell.column;
            }
        }
        if (!column[Name]) continue;

        const auto text = [&](const XlsxRow& row, Field f) -> std::string {
            return column[f] ? _cell(row.cell(*column[f])) : std::string();
        };

        for (std::size_t r = 1; r < sheet.rows.size(); ++r) {
            const XlsxRow& row = sheet.rows[r];
            if (row.width() <= *column[Name]) continue;
            const std::string name = text(row, Name);
            if (name.empty()) continue;

            if (kind != SheetKind::Products) {
                const bool customers = kind == SheetKind::Customers;
                const std::string table = customers ? "customers" : "suppliers";
                // Customers compare as their unique index does (blanks at the
                // ends ignored too), so a name the index would refuse is
                // skipped rather than failing the import half-way.
                const std::string same =
                    customers ? "LOWER(TRIM(name)) = LOWER(?)" : "LOWER(name) = LOWER(?)";
                const bool added = inTransaction(db, [&](Transaction&) {
                    if (db.scalar("SELECT COUNT(*) FROM " + table + " WHERE active = 1 AND " + same, {name}).toInt() > 0)
                        return false;
                    db.execute("INSERT INTO " + table +
                                   " (name, phone, address, notes, active, created_at) VALUES (?, '', '', '', 1, ?)",
                               {name, store_.clock().localNow()});
                    return true;
                });
                if (added) ++count;
                continue;
            }

            const std::string barcode = text(row, Barcode);
            const bool added = inTransaction(db, [&](Transaction&) {
                const std::int64_t existing =
                    db.scalar("SELECT COUNT(*) FROM products WHERE active = 1 AND "
                              "(LOWER(name) = LOWER(?) OR (? <> '' AND barcode = ?))",
                              {name, barcode, barcode})
                        .toInt();
                if (existing > 0) return false;
                const std::string category = text(row, Category);
                db.execute(
                    "INSERT INTO products (name, sku, barcode, category, sale_price, cost_price, quantity, low_stock, "
                    "unit, active, created_at) VALUES (?, '', ?, ?, ?, ?, ?, ?, 'قطعة', 1, ?)",
                    {name, barcode.empty() ? Value() : Value(barcode), category.empty() ? std::string("عام") : category,
                     numberCell(text(row, SalePrice)), numberCell(text(row, Cost)), numberCell(text(row, Quantity)),
                     column[LowStock] ? numberCell(text(row, LowStock)) : 5.0, store_.clock().localNow()});
                return true;
            });
            if (added) ++count;
        }
    }
    return count;
}

}  // namespace tavlo
