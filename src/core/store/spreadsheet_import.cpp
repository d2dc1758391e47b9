// Workbook import: products, customers and suppliers recognised by their
// Arabic or English column headers. The whole workbook is decoded before the
// first row is written; then each row is checked and added on its own.

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <memory>
#include <system_error>
#include <unordered_set>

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

// The names (and barcodes) of a table's active rows as the import compares
// them: names with Latin letters lower-cased, as SQL LOWER does (customers
// also without the blanks SQL TRIM removes). Held in memory so that each row
// of a large sheet is checked without reading the whole table again; before
// each row, the rows added since the last look (by any writer) are read by
// id.
class KnownRows {
public:
    KnownRows(Database& db, std::string table, bool trimNames, bool barcodes)
        : db_(db), table_(std::move(table)), trimNames_(trimNames), barcodes_(barcodes) {}

    const std::string& table() const { return table_; }

    void refresh() {
        Statement st(db_, "SELECT id, active, name" + std::string(barcodes_ ? ", barcode" : "") + " FROM " + table_ +
                              " WHERE id > ? ORDER BY id");
        st.bind(1, Value(static_cast<long long>(lastId_)));
        while (st.step()) {
            lastId_ = st.column(0).toInt();
            if (st.column(1).toInt() != 1) continue;
            names_.insert(key(st.column(2).toText()));
            if (barcodes_) {
                const Value b = st.column(3);
                if (!b.isNull()) barcodeSet_.insert(b.toText());
            }
        }
    }
    bool hasName(const std::string& name) const { return names_.count(key(name)) > 0; }
    bool hasBarcode(const std::string& barcode) const { return barcodeSet_.count(barcode) > 0; }

private:
    std::string key(std::string name) const {
        if (trimNames_) {
            const auto first = name.find_first_not_of(' ');
            name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(' ') - first + 1);
        }
        return lowerLatin(std::move(name));
    }

    Database& db_;
    std::string table_;
    bool trimNames_, barcodes_;
    std::int64_t lastId_ = 0;
    std::unordered_set<std::string> names_, barcodeSet_;
};

}  // namespace

std::string SpreadsheetExchange::_cell(const std::optional<std::string>& cell) {
    if (!cell) return {};
    return std::string(trimWhiteSpace(*cell));
}

std::int64_t SpreadsheetExchange::importExcel(const fs::path& file, const DataProgress& progress) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size > kMaxWorkbookBytes) throw InvalidInputError(kCannotRead);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InvalidInputError(kCannotRead);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (static_cast<std::uintmax_t>(in.gcount()) != size) throw InvalidInputError(kCannotRead);
    return importExcelBytes(bytes, progress);
}

std::int64_t SpreadsheetExchange::importExcelBytes(std::string_view bytes, const DataProgress& progress) {
    std::vector<XlsxSheet> sheets;
    try {
        sheets = readXlsx(bytes);
    } catch (const XlsxError&) {
        throw InvalidInputError(kCannotRead);
    }

    // The sheets that will be read, with each field's column: the leftmost
    // header cell that matches. A sheet without a name column is skipped.
    struct Plan {
        const XlsxSheet* sheet;
        SheetKind kind;
        std::array<std::optional<std::size_t>, FieldCount> column{};
    };
    std::vector<Plan> plans;
    std::int64_t total = 0;
    for (const auto& sheet : sheets) {
        if (sheet.rows.empty()) continue;
        Plan plan{&sheet, kindOf(sheet.name)};
        for (const auto& cell : sheet.rows.front().cells) {
            const std::string h = lowerLatin(_cell(cell.value));
            for (int f = 0; f < FieldCount; ++f) {
                if (plan.column[f]) continue;
                for (const auto& accepted : acceptedHeaders()[f])
                    if (h == accepted) plan.column[f] = cell.column;
            }
        }
        if (!plan.column[Name]) continue;
        total += static_cast<std::int64_t>(sheet.rows.size()) - 1;
        plans.push_back(plan);
    }

    Database& db = store_.database();
    // Customers compare as their unique index does (blanks at the ends
    // ignored too), so a name the index would refuse is skipped rather than
    // failing the import half-way.
    KnownRows products(db, "products", false, true);
    KnownRows customers(db, "customers", true, false);
    KnownRows suppliers(db, "suppliers", false, false);
    std::int64_t count = 0, done = 0;
    if (progress) progress(0, total);
    // Rows are written in batches of one transaction, each row in a savepoint
    // of its own: a row that fails is undone alone and the rows before it
    // are kept, as when each is added on its own, with one disk flush per
    // batch instead of one per row.
    std::unique_ptr<Transaction> batch;
    int inBatch = 0;
    const auto flush = [&] {
        if (batch) batch->commit();
        batch.reset();
        inBatch = 0;
    };
    try {
        for (const auto& plan : plans) {
            const auto text = [&](const XlsxRow& row, Field f) -> std::string {
                return plan.column[f] ? _cell(row.cell(*plan.column[f])) : std::string();
            };
            for (std::size_t r = 1; r < plan.sheet->rows.size(); ++r) {
                if (++done % 500 == 0 && progress) progress(done, total);
                const XlsxRow& row = plan.sheet->rows[r];
                if (row.width() <= *plan.column[Name]) continue;
                const std::string name = text(row, Name);
                if (name.empty()) continue;
                if (!batch) batch = std::make_unique<Transaction>(db);

                if (plan.kind != SheetKind::Products) {
                    KnownRows& known = plan.kind == SheetKind::Customers ? customers : suppliers;
                    const bool added = inTransaction(db, [&](Transaction&) {
                        known.refresh();
                        if (known.hasName(name)) return false;
                        db.execute("INSERT INTO " + known.table() +
                                       " (name, phone, address, notes, active, created_at) VALUES (?, '', '', '', 1, ?)",
                                   {name, store_.clock().localNow()});
                        return true;
                    });
                    if (added) ++count;
                } else {
                    const std::string barcode = text(row, Barcode);
                    const bool added = inTransaction(db, [&](Transaction&) {
                        products.refresh();
                        if (products.hasName(name) || (!barcode.empty() && products.hasBarcode(barcode))) return false;
                        const std::string category = text(row, Category);
                        db.execute(
                            "INSERT INTO products (name, sku, barcode, category, sale_price, cost_price, quantity, "
                            "low_stock, unit, active, created_at) VALUES (?, '', ?, ?, ?, ?, ?, ?, 'قطعة', 1, ?)",
                            {name, barcode.empty() ? Value() : Value(barcode),
                             category.empty() ? std::string("عام") : category, numberCell(text(row, SalePrice)),
                             numberCell(text(row, Cost)), numberCell(text(row, Quantity)),
                             plan.column[LowStock] ? numberCell(text(row, LowStock)) : 5.0, store_.clock().localNow()});
                        return true;
                    });
                    if (added) ++count;
                }
                if (++inBatch >= 500) flush();
            }
        }
        flush();
    } catch (...) {
        try {
            flush();
        } catch (...) {
            // The first error is the one to report.
        }
        throw;
    }
    if (progress) progress(total, total);
    return count;
}

}  // namespace tavlo
