// End-to-end tests of the data commands of tavlo-cli (backup, restore,
// export-csv, export-xlsx, import-xlsx) and their exec operations: files
// land in the documents folder of the environment, the printed JSON names
// them, and bad input fails clearly without touching the store.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sqlite_file.h"
#include "support/temp_env.h"
#include "util/json.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;

// The tables compared before and after a restore. product_price_lots is not listed here; it is
// checked separately and must come out empty.
const char* const kBackupTables[] = {
    "settings",         "categories",          "units",           "users",           "warehouses",
    "products",         "customers",           "suppliers",       "sales",           "sale_items",
    "purchases",        "purchase_items",      "purchase_returns", "purchase_return_items", "sale_returns",
    "sale_return_items", "stocktakes",         "stocktake_items", "inventory_movements", "customer_ledger",
    "customer_payment_allocations", "supplier_ledger", "expenses", "cash_entries",   "cash_closings",
    "audit_log",        "cloud_store",         "sync_metadata",   "sync_outbox"};

// Opened in binary mode so the content is written byte for byte, with no newline translation.
void writeFile(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

// Every row of a table, read with SQLite directly, as JSON arrays.
Json tableRows(const fs::path& file, const std::string& table) {
    // The table name is quoted, and the rows are ordered by rowid so that two stores holding the
    // same rows compare equal.
    return SqliteFile(file).rows("SELECT * FROM \"" + table + "\" ORDER BY rowid");
}

Json allTables(const fs::path& file) {
    Json out = Json::object();
    for (const char* t : kBackupTables) out[t] = tableRows(file, t);
    return out;
}

class DataCliTest : public ::testing::Test {
protected:
    // The environment of every run: documents under profile_.
    Environment env() const {
        // Both USERPROFILE and HOME point into the temp dir. USERPROFILE takes precedence, which
        // is why documents() is built from the profile path.
        Environment e = withVariable(currentEnvironment(), "USERPROFILE", (tmp_.path() / "profile").string());
        return withVariable(e, "HOME", (tmp_.path() / "home").string());
    }
    fs::path documents() const { return tmp_.path() / "profile" / "Documents" / "Korvel"; }

    // Each run gets a separate working dir and a 120-second limit. A timeout is recorded as a
    // failure, but the result is still returned.
    ProcessResult cli(const std::vector<std::string>& args, const std::string& input = "",
                      std::optional<Environment> environment = std::nullopt) {
        ProcessOptions options;
        options.environment = environment ? *environment : env();
        options.workingDir = work_.path().string();
        options.input = input;
        ProcessResult r = runProcess(TAVLO_CLI_PATH, args, std::move(options), std::chrono::seconds(120));
        EXPECT_FALSE(r.timedOut) << r.describe();
        return r;
    }
    // A command that must succeed and print one JSON object.
    Json ok(const std::vector<std::string>& args) {
        const ProcessResult r = cli(args);
        EXPECT_TRUE(r.exited && r.exitCode == 0) << r.describe();
        EXPECT_EQ(r.err, "");
        // Success means one JSON object on exactly one line, ending with a newline, and nothing on
        // stderr.
        EXPECT_TRUE(!r.out.empty() && r.out.back() == '\n' && r.out.find('\n') == r.out.size() - 1) << r.out;
        try {
            const Json j = Json::parse(r.out);
            EXPECT_TRUE(j.is_object()) << r.out;
            return j;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not JSON: " << r.out;
            return Json();
        }
    }
    // exec over lines; one parsed answer per line.
    std::vector<Json> exec(const fs::path& store, const std::vector<Json>& requests) {
        // Sends one request per line to a single exec process, and expects one answer line for
        // each request.
        std::string input;
        for (const auto& q : requests) input += q.dump() + "\n";
        const ProcessResult r = cli({"--data-dir", store.string(), "exec"}, input);
        EXPECT_TRUE(r.exited && r.exitCode == 0) << r.describe();
        std::vector<Json> answers;
        for (const auto& line : outputLines(r.out)) answers.push_back(Json::parse(line));
        EXPECT_EQ(answers.size(), requests.size()) << r.out;
        return answers;
    }
    // A store with a customer, a supplier, a purchase and a credit sale.
    fs::path populated(const std::string& name) {
        // saveParty makes customer 1 and supplier 1. The purchase and the sale use products 1 and
        // 2, so this relies on a freshly initialised store already holding those products.
        const fs::path dir = tmp_.path() / name;
        const auto answers = exec(dir, {
            Json{{"op", "saveParty"}, {"args", {{"values", {{"name", "ريم"}}}, {"type", "customer"}, {"userId", 1}}}},
            Json{{"op", "saveParty"}, {"args", {{"values", {{"name", "مورد"}}}, {"type", "supplier"}, {"userId", 1}}}},
            Json{{"op", "createPurchase"},
                 {"args", {{"supplierId", 1}, {"items", Json::array({{{"product_id", 1}, {"quantity", 4.0}, {"cost_price", 2.0}}})},
                           {"paid", 8.0}, {"userId", 1}}}},
            Json{{"op", "saveSale"},
                 {"args", {{"customerId", 1}, {"customerName", "ريم"},
                           {"items", Json::array({{{"product_id", 2}, {"cart_quantity", 2.0}}})},
                           {"paymentMethod", "آجل"}, {"priceMode", "retail"}, {"paid", 0.0}, {"userId", 1}}}},
        });
        for (const auto& a : answers) EXPECT_EQ(a.value("ok", false), true) << a.dump();
        return dir;
    }

    TempDir tmp_;
    TempDir work_;
};

TEST_F(DataCliTest, BackupAndRestoreCommandsCarryEveryTable) {
    const fs::path source = populated("source");
    const Json backup = ok({"--data-dir", source.string(), "backup"});
    const fs::path file = backup.value("path", "");
    EXPECT_EQ(file.parent_path(), documents());
    EXPECT_EQ(file.filename().string().rfind("tavlo-backup-", 0), 0u);
    // The backup file starts with a format name and version 4, written with two-space indentation.
    EXPECT_EQ(readFile(file).rfind("{\n  \"format\": \"ostrel-backup\",\n  \"version\": 4,\n", 0), 0u);

    const fs::path target = tmp_.path() / "target";
    // The target store is initialised first, so the restore replaces existing data rather than
    // creating a store.
    ok({"--data-dir", target.string(), "init"});
    const Json restored = ok({"--data-dir", target.string(), "restore", file.string()});
    EXPECT_EQ(restored.value("restored", ""), file.string());
    const Json sourceTables = allTables(source / "tavlo.db");
    EXPECT_EQ(allTables(target / "tavlo.db"), sourceTables);
    std::int64_t rows = 0;
    for (const auto& [t, r] : sourceTables.items()) rows += static_cast<std::int64_t>(r.size());
    // The restore reports the total number of rows across every listed table; for example, 3
    // products and 1 sale add 4 to the count.
    EXPECT_EQ(restored.value("rows", -1), rows);
    EXPECT_EQ(tableRows(target / "tavlo.db", "product_price_lots"), Json::array());

    // A hostile backup is refused with its reason, and the store stays as it was.
    const Json before = allTables(target / "tavlo.db");
    Json hostile = Json::parse(readFile(file));
    // Adds to the first product row a key whose text is an SQL fragment. Restore must treat it as
    // an unknown column name, fail with SQLite's message and leave every table as it was.
    hostile["tables"]["products"][0]["name\") VALUES (1); DROP TABLE sales; --"] = 1;
    writeFile(tmp_.path() / "hostile.json", hostile.dump(2));
    const ProcessResult r = cli({"--data-dir", target.string(), "restore", (tmp_.path() / "hostile.json").string()});
    EXPECT_TRUE(r.exited && r.exitCode == 1) << r.describe();
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("has no column named"), std::string::npos) << r.err;
    EXPECT_EQ(allTables(target / "tavlo.db"), before);

    // A file with another format name is refused with its own message, again without changing the
    // store.
    writeFile(tmp_.path() / "other.json", R"({"format":"something-else","version":4,"tables":{}})");
    const ProcessResult other = cli({"--data-dir", target.string(), "restore", (tmp_.path() / "other.json").string()});
    EXPECT_TRUE(other.exited && other.exitCode == 1) << other.describe();
    EXPECT_NE(other.err.find("ملف النسخة الاحتياطية غير صالح"), std::string::npos) << other.err;
    EXPECT_EQ(allTables(target / "tavlo.db"), before);
}

TEST_F(DataCliTest, ExportAndImportCommands) {
    const fs::path source = populated("source");
    const Json csv = ok({"--data-dir", source.string(), "export-csv", "customers"});
    const fs::path csvPath = csv.value("path", "");
    EXPECT_EQ(csvPath.parent_path(), documents());
    // The CSV starts with the UTF-8 byte-order mark, followed by a quoted header row.
    EXPECT_EQ(readFile(csvPath).rfind("\xEF\xBB\xBF\"id\",\"name\",", 0), 0u);

    const Json xlsx = ok({"--data-dir", source.string(), "export-xlsx"});
    const fs::path book = xlsx.value("path", "");
    EXPECT_EQ(book.parent_path(), documents());
    // An xlsx workbook is a zip archive, so its first two bytes are PK.
    EXPECT_EQ(readFile(book).substr(0, 2), "PK");

    // The exported workbook brings its products and customer into a store that has neither.
    const fs::path target = tmp_.path() / "target";
    ok({"--data-dir", target.string(), "init"});
    {
        sqlite3* db = nullptr;
        // The fresh store's products are deleted with SQLite directly, so the import has to create
        // them from the workbook.
        sqlite3_open((target / "tavlo.db").c_str(), &db);
        sqlite3_exec(db, "DELETE FROM products", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // Five new rows are expected. Importing the same workbook a second time adds none, because
    // every row is already there.
    EXPECT_EQ(ok({"--data-dir", target.string(), "import-xlsx", book.string()}), Json({{"count", 5}}))
        << "three products, one customer and one supplier";
    EXPECT_EQ(tableRows(target / "tavlo.db", "products").size(), 3u);
    EXPECT_EQ(ok({"--data-dir", target.string(), "import-xlsx", book.string()}), Json({{"count", 0}}));

    struct Failure {
        std::vector<std::string> args;
        std::string message;
    };
    writeFile(tmp_.path() / "not.xlsx", "just text");
    // Each failure exits with code 1, prints nothing on stdout and names its reason on stderr.
    // Sales are exported from the target, which has none.
    for (const auto& f : std::vector<Failure>{
             {{"--data-dir", target.string(), "export-csv", "sales"}, "لا توجد بيانات للتصدير"},
             {{"--data-dir", target.string(), "export-csv", "users"}, "نوع التصدير غير صالح"},
             {{"--data-dir", target.string(), "import-xlsx", (tmp_.path() / "not.xlsx").string()}, "تعذر قراءة الملف"},
         }) {
        SCOPED_TRACE(f.args.back());
        const ProcessResult r = cli(f.args);
        EXPECT_TRUE(r.exited && r.exitCode == 1) << r.describe();
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
    }
    // Operands missing or extra: usage, nothing created.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--data-dir", (tmp_.path() / "x").string(), "restore"},
             {"--data-dir", (tmp_.path() / "x").string(), "export-csv"},
             {"--data-dir", (tmp_.path() / "x").string(), "backup", "extra"},
             {"--data-dir", (tmp_.path() / "x").string(), "import-xlsx", "a", "b"}}) {
        const ProcessResult r = cli(args);
        EXPECT_TRUE(r.exited && r.exitCode == 2) << r.describe();
        EXPECT_NE(r.err.find("usage"), std::string::npos);
        EXPECT_FALSE(fs::exists(tmp_.path() / "x"));
    }
}

TEST_F(DataCliTest, ExecOperations) {
    const fs::path store = populated("store");
    // The order matters: customers cannot be deleted while sales refer to them. Once sales are
    // gone, the same request succeeds. restoreBackup without a path fails with the generic Error
    // kind.
    const auto answers = exec(store, {
        Json{{"op", "createBackup"}, {"args", Json::object()}},
        Json{{"op", "exportCsv"}, {"args", {{"key", "inventory"}}}},
        Json{{"op", "exportExcel"}, {"args", Json::object()}},
        Json{{"op", "deleteSection"}, {"args", {{"key", "customers"}}}},
        Json{{"op", "deleteSection"}, {"args", {{"key", "sales"}}}},
        Json{{"op", "deleteSection"}, {"args", {{"key", "customers"}}}},
        Json{{"op", "deleteSection"}, {"args", {{"key", "everything"}}}},
        Json{{"op", "restoreBackup"}, {"args", Json::object()}},
        Json{{"op", "importExcel"}, {"args", {{"path", (tmp_.path() / "missing.xlsx").string()}}}},
    });
    ASSERT_EQ(answers.size(), 9u);
    // Pick the result or the error of the i-th answer, giving null when it is absent.
    const auto result = [&](std::size_t i) { return answers[i].value("result", Json()); };
    const auto error = [&](std::size_t i) { return answers[i].value("error", Json()); };
    const fs::path backup = result(0).get<std::string>();
    EXPECT_EQ(backup.parent_path(), documents());
    EXPECT_TRUE(fs::is_regular_file(backup));
    EXPECT_EQ(fs::path(result(1).get<std::string>()).filename().string().rfind("ostrel-inventory-", 0), 0u);
    EXPECT_EQ(fs::path(result(2).get<std::string>()).extension(), ".xlsx");
    EXPECT_EQ(error(3), Json({{"kind", "InvalidStateError"},
                              {"message", "احذف بيانات المبيعات أولاً لأن هناك فواتير مرتبطة بالعملاء"}}));
    EXPECT_EQ(answers[4], Json({{"ok", true}, {"result", nullptr}}));
    EXPECT_EQ(answers[5], Json({{"ok", true}, {"result", nullptr}}));
    EXPECT_EQ(error(6), Json({{"kind", "InvalidInputError"}, {"message", "قسم حذف غير صالح"}}));
    EXPECT_EQ(error(7).value("kind", ""), "Error");
    EXPECT_EQ(error(8), Json({{"kind", "InvalidInputError"}, {"message", "تعذر قراءة الملف"}}));
    // The deletes succeeded, so the store now holds no customers.
    EXPECT_EQ(tableRows(store / "tavlo.db", "customers"), Json::array());

    // The backup made first brings the sales and the customer back.
    const auto back = exec(store, {Json{{"op", "restoreBackup"}, {"args", {{"path", backup.string()}}}},
                                   Json{{"op", "importExcel"}, {"args", {{"path", result(2).get<std::string>()}}}}});
    EXPECT_EQ(back[0], Json({{"ok", true}, {"result", nullptr}}));
    EXPECT_EQ(back[1], Json({{"ok", true}, {"result", 0}})) << "the exported rows are all there already";
    EXPECT_EQ(tableRows(store / "tavlo.db", "customers").size(), 1u);
    EXPECT_EQ(tableRows(store / "tavlo.db", "sales").size(), 1u);
}

TEST_F(DataCliTest, DocumentsFolderFollowsTheEnvironment) {
    const fs::path store = tmp_.path() / "store";
    ok({"--data-dir", store.string(), "init"});
    const fs::path home = tmp_.path() / "home";
    // Each optional variable is removed from the environment when it is nullopt, which leaves the
    // next rule in line to choose the folder.
    struct Case {
        std::string what;
        std::optional<std::string> profile, xdgDocuments;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"USERPROFILE wins", (tmp_.path() / "p").string(), (tmp_.path() / "xdg").string(), tmp_.path() / "p" / "Documents" / "Korvel"},
        {"then the XDG documents folder", std::nullopt, (tmp_.path() / "xdg").string(), tmp_.path() / "xdg" / "Korvel"},
        {"then Documents in the home folder", std::nullopt, std::nullopt, home / "Documents" / "Korvel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Environment e = withVariable(currentEnvironment(), "HOME", home.string());
        e = withVariable(e, "USERPROFILE", c.profile);
        e = withVariable(e, "XDG_DOCUMENTS_DIR", c.xdgDocuments);
        // XDG_CONFIG_HOME points at a config dir that does not exist yet, so no user-dirs.dirs
        // outside the test is read in these cases.
        e = withVariable(e, "XDG_CONFIG_HOME", (tmp_.path() / "config").string());
        const ProcessResult r = cli({"--data-dir", store.string(), "backup"}, "", e);
        ASSERT_TRUE(r.exited && r.exitCode == 0) << r.describe();
        EXPECT_EQ(fs::path(Json::parse(r.out).value("path", "")).parent_path(), c.expected);
    }
    // The documents entry of user-dirs.dirs, when no variable names the folder.
    fs::create_directories(tmp_.path() / "config");
    // With no variables set, the documents entry of user-dirs.dirs is used, with $HOME expanded to
    // the test's home. The expected folder is therefore home, then that entry's name, then Korvel.
    writeFile(tmp_.path() / "config" / "user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/المستندات\"\n");
    Environment e = withVariable(currentEnvironment(), "HOME", home.string());
    e = withVariable(e, "USERPROFILE", std::nullopt);
    e = withVariable(e, "XDG_DOCUMENTS_DIR", std::nullopt);
    e = withVariable(e, "XDG_CONFIG_HOME", (tmp_.path() / "config").string());
    const ProcessResult r = cli({"--data-dir", store.string(), "export-xlsx"}, "", e);
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.describe();
    EXPECT_EQ(fs::path(Json::parse(r.out).value("path", "")).parent_path(), home / "المستندات" / "Korvel");
}

}  // namespace
}  // namespace tavlo::test
