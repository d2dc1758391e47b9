// Workbook import: a workbook written by openpyxl, the header and sheet-name
// rules, which rows are added or skipped, and workbooks refused before
// anything is written.

#include <gtest/gtest.h>

#include "core/backup_test_store.h"
#include "core/spreadsheet_test_support.h"
#include "store/spreadsheet_exchange.h"
#include "support/store_inspect.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;

// Writes a workbook with openpyxl from a JSON list of sheets
// [{"name": ..., "rows": [[...], ...]}], in order.
fs::path openpyxlWorkbook(const fs::path& file, const Json& sheets) {
    // The default sheet is removed so the workbook holds only the listed sheets, in list order;
    // each JSON row is appended as the next sheet row, and a JSON null leaves that cell empty.
    static const char* program = R"(
import json, sys, openpyxl
wb = openpyxl.Workbook()
wb.remove(wb.active)
for sheet in json.loads(sys.argv[2]):
    ws = wb.create_sheet(sheet["name"])
    for row in sheet["rows"]:
        ws.append(row)
wb.save(sys.argv[1])
)";
    // The output path and the sheet list travel as command-line arguments; runPython fails the
    // test if the program exits with a non-zero status.
    runPython(program, {file.string(), sheets.dump()});
    return file;
}

struct ImportFixture : StoreFixture {
    TempDir out;
    // Declared after out, so the temporary directory already exists when the exchange is built
    // with its path, since members are initialised in declaration order.
    SpreadsheetExchange exchange{store, out.path()};
    Rows rows(const std::string& sql) { return db().query(sql); }
};

TEST(SpreadsheetImport, RowsAreAddedOrSkippedByTheRules) {
    ImportFixture f;
    // Two existing products: an active one with no barcode, whose name comes back as BLUE PEN and
    // must be skipped, and an inactive one whose barcode ARCH-1 a sheet row reuses and may still
    // take.
    f.db().execute("INSERT INTO products(name, barcode, active, created_at) VALUES ('Blue Pen', NULL, 1, 't'), "
                   "('قديم', 'ARCH-1', 0, 't')");
    // An existing customer stored with a trailing space; the sheet row sara is expected to match
    // it and be skipped.
    f.db().execute("INSERT INTO customers(name, active, created_at) VALUES ('Sara ', 1, 't')");
    // Headers and sheet names carry stray spaces and mixed case. In the products sheet, a repeated
    // barcode (629100), a known name and a missing or blank name are each skipped, and the second
    // name column is ignored. Numbers read comma decimals and exponents, so 12,5 is 12.5, -0,25 is
    // -0.25 and 1e2 is 100, while the unreadable price counts as 0. The Notes sheet has no
    // recognised column and Empty has no rows.
    const Json sheets = Json::parse(R"([
      {"name": "المنتجات", "rows": [
        [" اسم المنتج ", "الفئة", "Sale Price", "التكلفة", "الكمية", "الباركود", "Name"],
        ["شاي أخضر", "مشروبات", "12,5", 7, 30, "629100", "ignored"],
        ["قهوة", null, "غالي", null, null, null],
        ["منتج جديد", "x", 1, 1, 1, "629100"],
        ["BLUE PEN", "x", 1, 1, 1],
        [null, "بلا اسم"],
        ["   "],
        [" مناديل ", "", "3", "2", "10", ""],
        ["منتج بباركود مؤرشف", "عام", 2, 1, 1, "ARCH-1"],
        ["ملح", "مواد", 1.5e1, "-0,25", "1e2"]
      ]},
      {"name": " Customers ", "rows": [["phone", "NAME"], ["0", "Ali"], ["1", "ALI "], ["2", "sara"]]},
      {"name": "الموردين", "rows": [["الاسم"], ["مورد 1"], ["مورد 1"]]},
      {"name": "Notes", "rows": [["ملاحظة", "x"], ["سطر", "y"]]},
      {"name": "Low", "rows": [["product", "reorder", "barcode"], ["مسطرة", null, ""], ["ممحاة", "3", ""]]},
      {"name": "Empty", "rows": []}
    ])");
    const fs::path file = openpyxlWorkbook(f.out.path() / "in.xlsx", sheets);
    // 9 rows are added: seven products (five from the products sheet, two from Low), the customer
    // Ali and one supplier.
    EXPECT_EQ(f.exchange.importExcel(file), 9);

    const Json products = toJson(f.rows(
        "SELECT name, sku, barcode, category, sale_price, cost_price, quantity, low_stock, unit, active, "
        "created_at, warehouse_id, base_unit, sale_unit, purchase_unit, sale_factor, purchase_factor, sync_uuid "
        "FROM products WHERE id > 5 ORDER BY id"));
    // Imported rows carry the fixture's fixed clock as local ISO text, while the rows inserted
    // above keep their 't'.
    const std::string now = localIsoText(fixedTime());
    // Every imported product gets the same values for what the sheet does not supply: an empty
    // sku, قطعة in all unit columns, factors of 1, warehouse 1, active, and no sync uuid.
    const auto product = [&](const char* name, Json barcode, const char* category, double sale, double cost, double qty,
                             double low) {
        return Json{{"name", name},         {"sku", ""},       {"barcode", barcode}, {"category", category},
                    {"sale_price", sale},   {"cost_price", cost}, {"quantity", qty}, {"low_stock", low},
                    {"unit", "قطعة"},      {"active", 1},     {"created_at", now},  {"warehouse_id", 1},
                    {"base_unit", "قطعة"}, {"sale_unit", "قطعة"}, {"purchase_unit", "قطعة"}, {"sale_factor", 1.0},
                    {"purchase_factor", 1.0}, {"sync_uuid", nullptr}};
    };
    // A missing category becomes عام and a missing number 0. Products-sheet rows get a low-stock
    // level of 5, while Low-sheet rows take the reorder column: 0 when the cell is empty, 3 for
    // the text 3.
    const Json expected = Json::array({
        product("شاي أخضر", "629100", "مشروبات", 12.5, 7, 30, 5),
        product("قهوة", nullptr, "عام", 0, 0, 0, 5),
        product("مناديل", nullptr, "عام", 3, 2, 10, 5),
        product("منتج بباركود مؤرشف", "ARCH-1", "عام", 2, 1, 1, 5),
        product("ملح", nullptr, "مواد", 15, -0.25, 100, 5),
        product("مسطرة", nullptr, "عام", 0, 0, 0, 0),
        product("ممحاة", nullptr, "عام", 0, 0, 0, 3),
    });
    EXPECT_EQ(products, expected);

    // Sara keeps her NULL fields and original created_at; Ali, the first of Ali and ALI, is added
    // with empty phone, address and notes, even though the sheet has a phone column.
    EXPECT_EQ(toJson(f.rows("SELECT name, phone, address, notes, active, created_at FROM customers ORDER BY id")),
              Json::parse(R"([{"name":"Sara ","phone":null,"address":null,"notes":null,"active":1,"created_at":"t"},
                              {"name":"Ali","phone":"","address":"","notes":"","active":1,"created_at":")" + now + R"("}])"));
    EXPECT_EQ(toJson(f.rows("SELECT name FROM suppliers")), Json::parse(R"([{"name":"مورد 1"}])"));
    // Nothing synchronised, no lots, movements or audit for imported rows.
    for (const char* t : {"product_price_lots", "inventory_movements"})
        EXPECT_EQ(f.db().scalar(std::string("SELECT COUNT(*) FROM ") + t + " WHERE product_id > 5").toInt(), 0) << t;
    // These two tables are counted whole, so neither the fixture's direct inserts nor the import
    // may have written to them.
    for (const char* t : {"audit_log", "sync_outbox"})
        EXPECT_EQ(f.db().scalar(std::string("SELECT COUNT(*) FROM ") + t).toInt(), 0) << t;

    // The same file again adds nothing.
    const auto before = contentDump(f.db());
    // Every name now exists, so nothing qualifies; the dump comparison shows that no existing row
    // was changed either.
    EXPECT_EQ(f.exchange.importExcel(file), 0);
    EXPECT_EQ(contentDump(f.db()), before);
}

TEST(SpreadsheetImport, AFailingRowKeepsTheRowsBeforeIt) {
    ImportFixture f;
    // The trigger makes the insert of the row named boom fail inside the database, so the import
    // stops at a known row after 700 good ones.
    f.db().exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON products WHEN NEW.name = 'boom' "
                "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    Json rows = Json::array({Json::array({"name", "price"})});
    for (int i = 0; i < 700; ++i) rows.push_back(Json::array({"صنف " + std::to_string(i), i}));
    rows.push_back(Json::array({"boom", 1}));
    rows.push_back(Json::array({"after", 1}));
    const fs::path file = openpyxlWorkbook(f.out.path() / "in.xlsx", Json::array({Json{{"name", "P"}, {"rows", rows}}}));
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    EXPECT_THROW(f.exchange.importExcel(file, [&](std::int64_t d, std::int64_t t) { calls.emplace_back(d, t); }),
                 DatabaseError);
    // The 700 rows before boom stay in the store, while boom and the row after it are absent: the
    // failure ends the import without undoing earlier rows.
    EXPECT_EQ(f.db().scalar("SELECT COUNT(*) FROM products WHERE id > 3").toInt(), 700);
    EXPECT_EQ(f.db().scalar("SELECT COUNT(*) FROM products WHERE name IN ('boom', 'after')").toInt(), 0);
    ASSERT_FALSE(calls.empty());
    // The first progress report is (0, 702): nothing done yet, out of 702 data rows (700 plus boom
    // and after, the header not counted).
    EXPECT_EQ(calls.front(), std::make_pair(std::int64_t(0), std::int64_t(702)));
    // The next import goes on where the failure stopped it.
    f.db().exec("DROP TRIGGER refuse");
    // With the trigger gone, the 700 earlier names are skipped as existing, and only boom and
    // after are added.
    EXPECT_EQ(f.exchange.importExcel(file), 2);
}

TEST(SpreadsheetImport, OurOwnExportReadsBackAsNothingNew) {
    // Our workbook (inline strings from the writer) holds the same products:
    // each row is recognised by name and skipped; the other sheets have no
    // name column or only existing names.
    PopulatedStore f;
    TempDir out;
    SpreadsheetExchange x(f.store, out.path());
    const fs::path file = x.exportExcel();
    const auto before = contentDump(f.db());
    EXPECT_EQ(x.importExcel(file), 0);
    EXPECT_EQ(contentDump(f.db()), before);
}

TEST(SpreadsheetImport, UnreadableWorkbooksAreRefusedBeforeAnythingIsWritten) {
    ImportFixture f;
    const fs::path good = openpyxlWorkbook(f.out.path() / "good.xlsx",
                                           Json::parse(R"([{"name":"P","rows":[["name"],["جديد"]]}])"));
    const std::string goodBytes = readBytes(good);
    // A ZIP whose sheet inflates far beyond what a sheet may hold: 48 MiB of
    // blanks inside valid XML, a few dozen kilobytes on disk.
    const fs::path bomb = f.out.path() / "bomb.xlsx";
    // Copies the good workbook part by part, replacing only sheet1.xml with 48 writes of 1 MiB of
    // spaces between the opening tags and two small rows.
    runPython(R"(
import sys, zipfile
src = zipfile.ZipFile(sys.argv[1])
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    for item in src.infolist():
        if item.filename == "xl/worksheets/sheet1.xml":
            with z.open(item.filename, "w") as f:
                f.write(b'<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>')
                for _ in range(48):
                    f.write(b" " * (1 << 20))
                f.write(b'<row r="1"><c r="A1" t="inlineStr"><is><t>name</t></is></c></row>'
                        b'<row r="2"><c r="A2" t="inlineStr"><is><t>x</t></is></c></row></sheetData></worksheet>')
        else:
            z.writestr(item, src.read(item.filename))
)",
              {good.string(), bomb.string()});
    // The compressed file must stay under 1 MiB, so only its inflated size can trip the reader's
    // limit.
    ASSERT_LT(fs::file_size(bomb), 1u << 20);
    const fs::path noWorkbook = f.out.path() / "plain.zip";
    runPython("import sys, zipfile\nzipfile.ZipFile(sys.argv[1], 'w').writestr('a.txt', 'hello')", {noWorkbook.string()});

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not a ZIP", "name,price\nx,1\n"},
        {"empty", ""},
        {"truncated", goodBytes.substr(0, goodBytes.size() / 2)},
        {"a ZIP without a workbook", readBytes(noWorkbook)},
        {"a sheet too large", readBytes(bomb)},
    };
    const auto before = contentDump(f.db());
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        // Every case must raise InvalidInputError with the same user message; any other exception
        // escapes the try and fails the test.
        try {
            f.exchange.importExcelBytes(bytes);
            ADD_FAILURE() << "imported";
        } catch (const InvalidInputError& e) {
            EXPECT_STREQ(e.what(), "تعذر قراءة الملف");
        }
        EXPECT_EQ(contentDump(f.db()), before);
    }
    // A missing file fails the same way.
    EXPECT_THROW(f.exchange.importExcel(f.out.path() / "none.xlsx"), InvalidInputError);
    // And the good workbook still imports.
    EXPECT_EQ(f.exchange.importExcelBytes(goodBytes), 1);
}

TEST(SpreadsheetImport, CellTextIsTrimmed) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, ""},
        {std::string(""), ""},
        {std::string("  شاي \t"), "شاي"},
        {std::string("\xC2\xA0" "12,5\n"), "12,5"},  // no-break space and a line break
        {std::string("a  b"), "a  b"},
    };
    // Trimming removes ASCII whitespace, line breaks and the UTF-8 no-break space at either end,
    // keeps inner spacing, and turns an absent cell into an empty string.
    for (const auto& [cell, text] : cases) EXPECT_EQ(SpreadsheetExchange::_cell(cell), text);
}

}  // namespace
}  // namespace tavlo::test
