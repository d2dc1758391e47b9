// CSV and workbook export: exact CSV bytes, refusals, and workbooks read back
// by an independent reader (openpyxl).

#include <gtest/gtest.h>

#include "core/backup_test_store.h"
#include "core/spreadsheet_test_support.h"
#include "store/spreadsheet_exchange.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;

// A folder that was never created counts as holding no files, so the refusal test can check a
// folder that no export created.
std::size_t filesIn(const fs::path& folder) {
    if (!fs::exists(folder)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(CsvExport, QuotesEveryFieldAndKeepsLineBreaksInside) {
    StoreFixture f;
    TempDir out;
    // Row 7 holds a quote, a comma and a line break made with char(10). Row 9 holds an empty
    // phone, a NULL address and a negative real, covering each quoting case.
    f.db().execute(
        "INSERT INTO customers(id, name, phone, address, notes, created_at, active, balance) VALUES "
        "(7, 'ريم \"الزبونة\"', NULL, 'شارع 1, بناية 2', 'سطر' || char(10) || 'ثانٍ', '2025-03-14T09:26:53.589', 1, 20.0), "
        "(9, 'Ali', '', NULL, NULL, 't', 0, -12.5)");
    SpreadsheetExchange x(f.store, out.path());
    const fs::path path = x.exportCsv("customers");
    // The file name is the section and the date part of the local fixed time, which is its first
    // 10 characters.
    EXPECT_EQ(path, out.path() / ("ostrel-customers-" + localIsoText(fixedTime()).substr(0, 10) + ".csv"));
    // The bytes start with a UTF-8 byte order mark. Every field is quoted, and inner quotes are
    // doubled. The comma and the line break stay inside their field. NULL and the empty string
    // both become "". Columns the insert left out carry their table defaults, such as sync_version
    // 1 and state local.
    const std::string expected =
        "\xEF\xBB\xBF"
        R"("id","name","phone","address","notes","created_at","active","balance","updated_at","sync_uuid",)"
        R"("sync_version","sync_state","origin_device_uuid","deleted_at")"
        "\n"
        R"("7","ريم ""الزبونة""","","شارع 1, بناية 2","سطر)"
        "\n"
        R"(ثانٍ","2025-03-14T09:26:53.589","1","20.0","","","1","local","","")"
        "\n"
        R"("9","Ali","","","","t","0","-12.5","","","1","local","","")"
        "\n";
    EXPECT_EQ(readBytes(path), expected);
    EXPECT_EQ(filesIn(out.path()), 1u) << "no partial file left";
}

// Export keys are section names; "inventory" reads the inventory_movements table.
TEST(CsvExport, SectionsMapToTheirTables) {
    PopulatedStore f;
    TempDir out;
    SpreadsheetExchange x(f.store, out.path());
    for (const auto& [key, table] : std::vector<std::pair<std::string, std::string>>{
             {"products", "products"}, {"customers", "customers"}, {"suppliers", "suppliers"},
             {"sales", "sales"}, {"purchases", "purchases"}, {"inventory", "inventory_movements"}}) {
        SCOPED_TRACE(key);
        const std::string text = readBytes(x.exportCsv(key));
        std::string header = "\xEF\xBB\xBF";
        for (const auto& c : f.db().query("SELECT name FROM pragma_table_info(?)", {table}))
            header += (header.size() > 3 ? ",\"" : "\"") + c.at(0).toText() + "\"";
        EXPECT_EQ(text.substr(0, header.size() + 1), header + "\n");
        // One line per row: the rows here hold no line breaks apart from the supplier's notes.
        const auto lines = static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'));
        const auto rows = f.db().scalar("SELECT COUNT(*) FROM " + table).toInt();
        // Expected lines are one per row plus the header, plus one more for the supplier whose
        // notes hold a line break.
        EXPECT_EQ(lines, rows + 1 + (key == "suppliers" ? 1 : 0));
        EXPECT_EQ(text.back(), '\n');
    }
}

TEST(CsvExport, RefusalsLeaveNoFile) {
    StoreFixture f;
    TempDir out;
    SpreadsheetExchange x(f.store, out.path() / "docs");
    struct Case {
        std::string key;
        std::string message;
        bool input;
    };
    // The two empty tables give InvalidStateError. Unknown keys give InvalidInputError, including
    // the real table name inventory_movements and the empty key.
    for (const auto& c : std::vector<Case>{{"customers", "لا توجد بيانات للتصدير", false},
                                           {"inventory", "لا توجد بيانات للتصدير", false},
                                           {"users", "نوع التصدير غير صالح", true},
                                           {"inventory_movements", "نوع التصدير غير صالح", true},
                                           {"", "نوع التصدير غير صالح", true}}) {
        SCOPED_TRACE(c.key);
        try {
            x.exportCsv(c.key);
            ADD_FAILURE() << "exported";
        } catch (const InvalidInputError& e) {
            EXPECT_TRUE(c.input);
            EXPECT_EQ(e.what(), c.message);
        } catch (const InvalidStateError& e) {
            EXPECT_FALSE(c.input);
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // filesIn gives 0 here whether docs was never created or was created and left empty.
    EXPECT_EQ(filesIn(out.path() / "docs"), 0u);
}

TEST(WorkbookExport, SheetsHeadersAndTextCellsAsAnotherReaderSeesThem) {
    PopulatedStore f;
    TempDir out;
    const fs::path path = SpreadsheetExchange(f.store, out.path()).exportExcel();
    // The workbook name uses the first 19 characters of the local time, with each ':' replaced by
    // '-'.
    std::string name = "ostrel-export-" + localIsoText(fixedTime()).substr(0, 19) + ".xlsx";
    for (char& c : name)
        if (c == ':') c = '-';
    EXPECT_EQ(path, out.path() / name);
    EXPECT_EQ(filesIn(out.path()), 1u);

    const Json book = readWithOpenpyxl(path);
    const std::vector<std::pair<std::string, std::string>> sheets = {
        {"Products", "products"}, {"Customers", "customers"}, {"Suppliers", "suppliers"}, {"Sales", "sales"},
        {"Sale Items", "sale_items"}, {"Purchases", "purchases"}, {"Purchase Items", "purchase_items"},
        {"Purchase Returns", "purchase_returns"}, {"Purchase Return Items", "purchase_return_items"},
        {"Inventory Movements", "inventory_movements"}, {"Expenses", "expenses"}, {"Cashbox", "cash_entries"}};
    // An empty first sheet named Sheet1 comes before the twelve table sheets, which follow in this
    // fixed order.
    Json names = Json::array({"Sheet1"});
    for (const auto& s : sheets) names.push_back(s.first);
    EXPECT_EQ(book["names"], names);
    EXPECT_EQ(book["sheets"]["Sheet1"], Json::array());

    for (const auto& [sheet, table] : sheets) {
        SCOPED_TRACE(sheet);
        const Json& rows = book["sheets"][sheet];
        const Rows stored = f.db().query("SELECT * FROM " + table + " ORDER BY rowid");
        // Each sheet has one header row plus one row per stored row, taken in rowid order.
        ASSERT_EQ(rows.size(), stored.size() + 1);
        Json header = Json::array();
        for (const auto& c : stored.front().columns()) header.push_back(c);
        EXPECT_EQ(rows[0], header);
        EXPECT_EQ(book["types"][sheet], Json::array({"s"})) << "every cell is a text cell";
    }
    // Values as text: Arabic names, reals with their fraction, integers plain, NULL empty.
    const auto cell = [&](const char* sheet, std::size_t row, const char* column) {
        const Json& rows = book["sheets"][sheet];
        for (std::size_t i = 0; i < rows[0].size(); ++i)
            if (rows[0][i] == column) return rows[row][i];
        ADD_FAILURE() << sheet << " has no column " << column;
        return Json();
    };
    EXPECT_EQ(cell("Products", 1, "name"), "دفتر ملاحظات");
    EXPECT_EQ(cell("Products", 1, "id"), "1");
    // Reals keep their fraction, so 1.0 stays "1.0", while integers such as the id are written
    // plain.
    EXPECT_EQ(cell("Products", 1, "cost_price"), "2.2");
    EXPECT_EQ(cell("Products", 1, "purchase_factor"), "1.0");
    // A NULL comes back as an empty cell, which reads as JSON null.
    EXPECT_EQ(cell("Products", 1, "sku"), Json(nullptr));
    EXPECT_EQ(cell("Suppliers", 1, "notes"), "سطر أول\nسطر ثانٍ, مع فاصلة");
    EXPECT_EQ(cell("Sales", 2, "customer_name"), "ريم \"الزبونة\"");
}

TEST(WorkbookExport, TablesWithoutRowsGiveEmptySheets) {
    StoreFixture f;
    TempDir out;
    const Json book = readWithOpenpyxl(SpreadsheetExchange(f.store, out.path()).exportExcel());
    EXPECT_EQ(book["sheets"]["Products"].size(), 4u);
    for (const char* sheet : {"Customers", "Sales", "Purchase Return Items", "Cashbox"})
        EXPECT_EQ(book["sheets"][sheet], Json::array()) << sheet;
}

}  // namespace
}  // namespace tavlo::test
