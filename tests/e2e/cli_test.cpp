// End-to-end tests of the tavlo-cli executable: run as a child process with its
// own arguments, environment and standard input; its output, exit status and
// the store file it leaves behind are checked.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sqlite_file.h"
#include "support/temp_env.h"
#include "util/json.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Helpers

void writeFile(const fs::path& p, const std::string& content) {
    // trunc replaces an existing file whole. Binary mode writes the bytes exactly as given, with
    // no line-break translation.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

// Parses one output line; a line that is not JSON fails the test.
Json parseLine(const std::string& line) {
    // On a parse error this records a non-fatal failure and returns a null Json, so the caller
    // goes on checking the remaining lines.
    try {
        return Json::parse(line);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "output line is not JSON: " << line << " (" << e.what() << ")";
        return Json();
    }
}

// Checks the documented failure shape; returns the error object.
Json expectFailure(const Json& answer, const std::string& context) {
    // The failure shape is exactly two keys, ok set to false and error. error itself has exactly
    // two keys: a string kind and a non-empty string message. Each level returns a null Json early
    // when it is not an object, so the later lookups never run on the wrong type.
    EXPECT_TRUE(answer.is_object()) << context << ": " << answer.dump();
    if (!answer.is_object()) return Json();
    EXPECT_EQ(answer.size(), 2u) << context << ": " << answer.dump();
    // The default of true makes a missing ok key fail this check instead of passing it.
    EXPECT_EQ(answer.value("ok", true), false) << context << ": " << answer.dump();
    // The key is looked up with contains before indexing, so a missing error gives a null Json
    // rather than a lookup on an absent key.
    const Json error = answer.contains("error") ? answer["error"] : Json();
    EXPECT_TRUE(error.is_object()) << context << ": " << answer.dump();
    if (!error.is_object()) return Json();
    EXPECT_EQ(error.size(), 2u) << context << ": " << answer.dump();
    EXPECT_TRUE(error.contains("kind") && error["kind"].is_string()) << context << ": " << answer.dump();
    EXPECT_TRUE(error.contains("message") && error["message"].is_string() &&
                !error["message"].get<std::string>().empty())
        << context << ": " << answer.dump();
    return error;
}

// Checks the documented success shape; returns the result.
Json expectSuccess(const Json& answer, const std::string& context) {
    // The success shape is exactly two keys: ok set to true and result. The default of false makes
    // a missing ok key count as a mismatch.
    EXPECT_TRUE(answer.is_object() && answer.size() == 2u && answer.value("ok", false) == true &&
                answer.contains("result"))
        << context << ": " << answer.dump();
    // The result is returned even when the shape check failed, as long as it is present, so the
    // caller's comparison still shows what came back.
    return answer.is_object() && answer.contains("result") ? answer["result"] : Json();
}

// Both helpers give empty text for anything that is not an object, so a comparison against them
// fails readably.
std::string kindOf(const Json& error) { return error.is_object() ? error.value("kind", "") : ""; }
std::string messageOf(const Json& error) { return error.is_object() ? error.value("message", "") : ""; }

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// These are the kinds an operation with no required arguments may still report, for example when
// the store lacks data for it. The help test uses the set.
const std::set<std::string> kErrorKinds = {"InvalidInputError", "InvalidStateError", "DatabaseError",
                                           "CloudApiException", "Error"};

// tmp_ holds the data folders and files of one test. work_ is the child's working directory. Both
// are new for every test, so no state passes between tests.
class CliTest : public ::testing::Test {
protected:
    // Runs tavlo-cli with args; the working directory is a fresh folder so that
    // no older tavlo.db beside the test program can be picked up.
    ProcessResult cli(const std::vector<std::string>& args, const std::string& input = "",
                      std::optional<Environment> env = std::nullopt,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        // The environment stays optional; callers that give none pass std::nullopt straight
        // through to runProcess.
        ProcessOptions options;
        options.environment = std::move(env);
        options.workingDir = work_.path().string();
        options.input = input;
        // A timeout is recorded as a non-fatal failure, but the result is still returned so the
        // caller's own checks can print it. The default limit is 60 seconds.
        ProcessResult r = runProcess(TAVLO_CLI_PATH, args, std::move(options), timeout);
        EXPECT_FALSE(r.timedOut) << "tavlo-cli did not finish: " << r.describe();
        return r;
    }

    // Runs `exec` over the given lines; expects a clean exit and returns the
    // parsed answer lines.
    std::vector<Json> exec(const fs::path& dataDir, const std::string& input) {
        // Every exec goes through --data-dir, so the store is always inside the test's temporary
        // folders.
        const ProcessResult r = cli({"--data-dir", dataDir.string(), "exec"}, input);
        EXPECT_TRUE(r.exited && r.exitCode == 0) << r.describe();
        // Every answer, the last one included, must end with a line break. Empty output is
        // accepted for input that holds no requests.
        EXPECT_TRUE(r.out.empty() || r.out.back() == '\n') << "last answer without line break: " << r.out;
        std::vector<Json> answers;
        // Each output line is parsed on its own, because the protocol is one JSON answer per line.
        for (const auto& line : outputLines(r.out)) answers.push_back(parseLine(line));
        return answers;
    }

    // One request, one answer.
    Json execOne(const fs::path& dataDir, const std::string& request) {
        // The line break is added here. The size check then expects exactly one answer.
        const auto answers = exec(dataDir, request + "\n");
        EXPECT_EQ(answers.size(), 1u) << request;
        return answers.empty() ? Json() : answers.front();
    }

    // The raw text of the only answer line.
    std::string execRaw(const fs::path& dataDir, const std::string& request) {
        // The raw text is used where key order and number formatting matter, since parsing would
        // hide them.
        const ProcessResult r = cli({"--data-dir", dataDir.string(), "exec"}, request + "\n");
        EXPECT_TRUE(r.exited && r.exitCode == 0) << r.describe();
        const auto lines = outputLines(r.out);
        EXPECT_EQ(lines.size(), 1u) << r.out;
        return lines.empty() ? "" : lines.front();
    }

    TempDir tmp_;
    TempDir work_;
};

// The whole content of the seeded tables, to compare two states of a store.
Json storeContent(const fs::path& file) {
    // Opens the store file and collects the seeded tables, each in rowid order, plus user_version
    // into one object. Two snapshots can then be compared with a single equality, and the rowid
    // order keeps the row order fixed.
    SqliteFile db(file);
    Json all = Json::object();
    for (const char* table : {"settings", "products", "categories", "units", "warehouses"})
        all[table] = db.rows(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
    all["user_version"] = db.scalar("PRAGMA user_version");
    return all;
}

// The seed every new store starts with.
void expectSeedRows(const fs::path& file) {
    SqliteFile db(file);
    // 11 is the current schema version, the same value init prints.
    EXPECT_EQ(db.scalar("PRAGMA user_version"), Json(11));
    EXPECT_EQ(db.rows("SELECT key, value FROM settings ORDER BY key"),
              Json::parse(R"([["business_name","متجري"],["currency","$"],["opening_balance","0"]])"));
    // CAST AS REAL makes prices and quantities compare as doubles however they were stored. For
    // example, a stored integer 12 reads back as 12.0.
    const Json products = db.rows(
        "SELECT name, sku, category, CAST(sale_price AS REAL), CAST(cost_price AS REAL), CAST(quantity AS REAL), "
        "active FROM products ORDER BY sku");
    EXPECT_EQ(products, Json::parse(R"([
        ["دفتر ملاحظات", "P-001", "قرطاسية", 4.5, 2.2, 20.0, 1],
        ["قلم حبر أزرق", "P-002", "قرطاسية", 1.25, 0.55, 40.0, 1],
        ["شاحن هاتف", "P-003", "إكسسوارات", 12.0, 7.0, 8.0, 1]])"));
    // Only the counts of categories and units are checked here. Their names are checked through
    // exec.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM categories"), Json(3));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM units"), Json(5));
    // The seed has a single active warehouse with id 1; activeWarehouseId answers with that id.
    EXPECT_EQ(db.rows("SELECT id, name, active FROM warehouses"), Json::parse(R"([[1,"المستودع الرئيسي",1]])"));
}

// ---------------------------------------------------------------------------
// init

TEST_F(CliTest, InitCreatesTheStoreAndPrintsItsPathAndVersion) {
    // The first folder exists and is empty. The second does not exist and needs its parents
    // created, which init must do itself.
    fs::create_directories(tmp_.path() / "empty");
    // An existing empty folder, and one that does not exist yet with missing parents.
    for (const fs::path& dir : {tmp_.path() / "empty", tmp_.path() / "not" / "yet" / "there"}) {
        SCOPED_TRACE(dir.string());
        // init prints one JSON line with the store path and its version, and writes nothing to
        // stderr.
        const ProcessResult r = cli({"--data-dir", dir.string(), "init"});
        ASSERT_TRUE(r.exited && r.exitCode == 0) << r.describe();
        EXPECT_EQ(r.err, "");
        const auto lines = outputLines(r.out);
        ASSERT_EQ(lines.size(), 1u) << r.out;
        EXPECT_EQ(r.out.back(), '\n');
        const Json out = parseLine(lines[0]);
        // The path is the given folder joined with tavlo.db.
        const Json expected = Json{{"path", (dir / "tavlo.db").string()}, {"user_version", 11}};
        EXPECT_EQ(out, expected);
        ASSERT_TRUE(out.is_object());
        // Checked on its own so that the version must be written as an integer, not as a
        // floating-point number.
        EXPECT_TRUE(out["user_version"].is_number_integer()) << lines[0];
        ASSERT_TRUE(fs::is_regular_file(dir / "tavlo.db"));
        expectSeedRows(dir / "tavlo.db");
    }
}

// No init runs first, so exec on a folder without a store must create and seed it before
// answering.
TEST_F(CliTest, SeedIsVisibleThroughExec) {
    const fs::path dir = tmp_.path() / "store";
    // Seven requests go to one process, and their answers come back in the same order.
    const auto answers = exec(dir,
                              R"({"op":"setting","args":{"key":"business_name"}})"
                              "\n"
                              R"({"op":"setting","args":{"key":"currency"}})"
                              "\n"
                              R"({"op":"setting","args":{"key":"opening_balance"}})"
                              "\n"
                              R"({"op":"categories","args":{}})"
                              "\n"
                              R"({"op":"units","args":{}})"
                              "\n"
                              R"({"op":"warehouses","args":{}})"
                              "\n"
                              R"({"op":"activeWarehouseId","args":{}})"
                              "\n");
    ASSERT_EQ(answers.size(), 7u);
    EXPECT_EQ(expectSuccess(answers[0], "business_name"), Json("متجري"));
    EXPECT_EQ(expectSuccess(answers[1], "currency"), Json("$"));
    EXPECT_EQ(expectSuccess(answers[2], "opening_balance"), Json("0"));

    // Rows come back as objects keyed by column, in name_ar / name order.
    const auto names = [](const Json& rows, const char* column) {
        std::vector<std::string> out;
        for (const auto& row : rows) {
            EXPECT_TRUE(row.is_object()) << row.dump();
            out.push_back(row.is_object() ? row.value(column, "<missing>") : "<not an object>");
        }
        return out;
    };
    // Sorts a copy, so comparing it with the original checks the order. std::sort compares the
    // UTF-8 text byte by byte.
    const auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    const Json categories = expectSuccess(answers[3], "categories");
    const auto categoryNames = names(categories, "name_ar");
    EXPECT_EQ(categoryNames.size(), 3u);
    EXPECT_EQ(categoryNames, sorted(categoryNames)) << "categories are ordered by name_ar";
    // The categories of the seeded products are among them.
    for (const char* c : {"قرطاسية", "إكسسوارات"})
        EXPECT_NE(std::find(categoryNames.begin(), categoryNames.end(), c), categoryNames.end()) << c;

    const Json units = expectSuccess(answers[4], "units");
    const auto unitNames = names(units, "name_ar");
    // Comparing against the sorted list checks both the five names and their order.
    EXPECT_EQ(unitNames, sorted({"قطعة", "علبة", "كرتون", "كيلوغرام", "لتر"}));

    const Json warehouses = expectSuccess(answers[5], "warehouses");
    ASSERT_EQ(warehouses.size(), 1u) << warehouses.dump();
    // With a null default, a missing id compares as null instead of throwing.
    EXPECT_EQ(warehouses[0].value("id", Json()), Json(1));
    // The id must be an integer; a floating-point 1 is not accepted.
    EXPECT_TRUE(warehouses[0]["id"].is_number_integer()) << warehouses.dump();
    EXPECT_EQ(warehouses[0].value("name", ""), "المستودع الرئيسي");
    EXPECT_EQ(warehouses[0].value("active", Json()), Json(1));

    EXPECT_EQ(expectSuccess(answers[6], "activeWarehouseId"), Json(1));
}

// The snapshot holds every column, so any value written on the first run must be unchanged after
// the second, not only the row counts.
TEST_F(CliTest, InitTwiceChangesNothing) {
    const fs::path dir = tmp_.path() / "twice";
    const ProcessResult first = cli({"--data-dir", dir.string(), "init"});
    ASSERT_TRUE(first.exited && first.exitCode == 0) << first.describe();
    const Json before = storeContent(dir / "tavlo.db");

    const ProcessResult second = cli({"--data-dir", dir.string(), "init"});
    ASSERT_TRUE(second.exited && second.exitCode == 0) << second.describe();
    // Same output means the same path and the same version line.
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(second.err, "");
    // Same rows, same values, same sync identities: nothing seeded again.
    EXPECT_EQ(storeContent(dir / "tavlo.db"), before);
    expectSeedRows(dir / "tavlo.db");
}

// ---------------------------------------------------------------------------
// Command line

TEST_F(CliTest, BadCommandLinesFailWithUsageAndTouchNothing) {
    // This folder must never be created by any of the bad command lines.
    const std::string dir = (tmp_.path() / "untouched").string();
    // The cases are: no arguments, a data folder with no command, --data-dir with no value, an
    // unknown command, and two commands.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--data-dir", dir},
        {"--data-dir"},
        {"--data-dir", dir, "bogus"},
        {"--data-dir", dir, "init", "exec"},
    };
    for (const auto& args : cases) {
        std::string shown;
        // Brackets keep each argument visible in the trace, empty ones included. For example:
        // "[--data-dir] [.../untouched] [bogus] ".
        for (const auto& a : args) shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        const ProcessResult r = cli(args);
        EXPECT_TRUE(r.exited && r.exitCode != 0) << r.describe();
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(contains(r.err, "usage")) << r.err;
        // Arguments are checked before anything is made on disk.
        EXPECT_FALSE(fs::exists(dir)) << "a bad command line created the data folder";
    }
}

// ---------------------------------------------------------------------------
// exec

TEST_F(CliTest, ExecAnswersEveryNonBlankLineInOrder) {
    // The five non-blank lines, in order, are: currency, an unknown op, business_name ending in
    // CRLF, garbage, and opening_balance without a final line break. Everything else is blank or
    // whitespace only.
    const fs::path dir = tmp_.path() / "order";
    // Blank and whitespace-only lines get no answer, with either line break; a
    // CRLF line is one line.
    const std::string input =
        "\n"
        R"({"op":"setting","args":{"key":"currency"}})"
        "\n"
        "   \t \n"
        "\r\n"
        R"({"op":"nonexistent","args":{}})"
        "\n"
        "\n"
        R"({"op":"setting","args":{"key":"business_name"}})"
        "\r\n"
        "garbage\n"
        R"({"op":"setting","args":{"key":"opening_balance"}})";  // last line without a line break
    const auto answers = exec(dir, input);
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(expectSuccess(answers[0], "line 1"), Json("$"));
    // The unknown-operation message names the operation.
    EXPECT_TRUE(contains(messageOf(expectFailure(answers[1], "line 2")), "nonexistent"));
    EXPECT_EQ(expectSuccess(answers[2], "line 3"), Json("متجري"));
    expectFailure(answers[3], "line 4");
    EXPECT_EQ(expectSuccess(answers[4], "line 5"), Json("0"));
}

// Empty input and input with only blank lines both give no output and exit status 0.
TEST_F(CliTest, ExecWithEmptyInputAnswersNothing) {
    const fs::path dir = tmp_.path() / "silent";
    // Each literal is copied into a std::string, so one loop covers both inputs.
    for (const std::string input : {"", "\n\n  \n"}) {
        const ProcessResult r = cli({"--data-dir", dir.string(), "exec"}, input);
        EXPECT_TRUE(r.exited && r.exitCode == 0) << r.describe();
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CliTest, BadRequestsAreReportedAndTheNextLineIsStillAnswered) {
    const fs::path dir = tmp_.path() / "bad";
    struct Case {
        std::string line;
        std::string messageMentions;  // empty: any clear message
    };
    // Every case below must report the kind "Error", as checked further down. Only the listed ones
    // must also name a word in the message.
    const std::vector<Case> cases = {
        {R"({"op":"noSuchOperation","args":{}})", "noSuchOperation"},
        {R"(not json at all)", ""},
        {R"({"op":"setting","args":{"key":"currency"})", ""},  // truncated object
        {R"({"op":"setting","args":{}})", "key"},                // missing required argument
        {R"({"op":"setting"})", "key"},                          // no args at all
        {R"({"op":"setting","args":{"key":null}})", "key"},      // null counts as missing
        {R"({"op":"setting","args":{"key":5}})", "key"},         // wrong type
        {R"({"op":"setting","args":{"key":["currency"]}})", "key"},
        {R"({"op":"setting","args":{"key":{"a":1}}})", "key"},
        {R"({"op":"setting","args":[1,2]})", "args"},            // args not an object
        {R"({"op":"setting","args":"key"})", "args"},
        {R"({"op":42})", ""},                                    // op not a name
        {R"({"args":{}})", ""},                                  // no op
        {R"([1,2,3])", ""},                                      // not an object
        {R"("setting")", ""},
        {R"(null)", ""},
    };
    // Each bad line is followed by a good one, which must still be answered.
    std::string input;
    // The input alternates bad and good lines. The error for case i is answer 2i and the currency
    // answer after it is 2i+1; for example, case 3 lands at 6 and 7.
    for (const auto& c : cases) input += c.line + "\n" + R"({"op":"setting","args":{"key":"currency"}})" + "\n";
    const auto answers = exec(dir, input);
    ASSERT_EQ(answers.size(), 2 * cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Json error = expectFailure(answers[2 * i], cases[i].line);
        // A malformed request always reports the generic kind, never a store-related kind.
        EXPECT_EQ(kindOf(error), "Error") << cases[i].line;
        if (!cases[i].messageMentions.empty()) {
            EXPECT_TRUE(contains(messageOf(error), cases[i].messageMentions))
                << cases[i].line << " -> " << messageOf(error);
        }
        // The good line after each bad one must still give "$", so a bad request neither ends the
        // session nor shifts later answers.
        EXPECT_EQ(expectSuccess(answers[2 * i + 1], "after " + cases[i].line), Json("$"));
    }
    // Bad input leaves the store as it was.
    expectSeedRows(dir / "tavlo.db");
}

// Compares raw answer lines byte for byte, so spacing, key order, escaping and number formatting
// are all fixed.
TEST_F(CliTest, ResultsAreWrittenExactlyAsDocumented) {
    const fs::path dir = tmp_.path() / "exact";
    struct Case {
        std::string request;
        std::string answer;
    };
    const std::vector<Case> cases = {
        // A missing setting is empty text, not null.
        {R"({"op":"setting","args":{"key":"no_such_key"}})", R"({"ok":true,"result":""})"},
        // Text is written as UTF-8, not escaped.
        {R"({"op":"setting","args":{"key":"business_name"}})", R"({"ok":true,"result":"متجري"})"},
        // Doubles keep a fraction even when whole; keys in documented order.
        {R"({"op":"preferences","args":{}})",
         R"({"ok":true,"result":{"currency":"$","language":"ar","lbpPerUsd":89500.0}})"},
        {R"({"op":"activeWarehouseId","args":{}})", R"({"ok":true,"result":1})"},
    };
    // Each request runs in its own process on the same folder. The first run creates the store.
    for (const auto& c : cases) EXPECT_EQ(execRaw(dir, c.request), c.answer) << c.request;
}

TEST_F(CliTest, PreferencesFollowTheStoredSettings) {
    struct Case {
        std::string sql;  // run on the store before asking
        std::string result;
    };
    // Each case runs on its own freshly initialised store, so no case's SQL carries into the next.
    const std::vector<Case> cases = {
        {"INSERT OR REPLACE INTO settings(key, value) VALUES ('language', 'en')",
         R"({"currency":"$","language":"en","lbpPerUsd":89500.0})"},
        // Anything other than "en" is Arabic.
        {"INSERT OR REPLACE INTO settings(key, value) VALUES ('language', 'fr')",
         R"({"currency":"$","language":"ar","lbpPerUsd":89500.0})"},
        {"INSERT OR REPLACE INTO settings(key, value) VALUES ('lbp_per_usd', '90000')",
         R"({"currency":"$","language":"ar","lbpPerUsd":90000.0})"},
        {"INSERT OR REPLACE INTO settings(key, value) VALUES ('lbp_per_usd', '89500.5')",
         R"({"currency":"$","language":"ar","lbpPerUsd":89500.5})"},
        {"UPDATE settings SET value = 'ل.ل' WHERE key = 'currency'",
         R"({"currency":"ل.ل","language":"ar","lbpPerUsd":89500.0})"},
        // A blank currency falls back to the dollar.
        {"UPDATE settings SET value = '  ' WHERE key = 'currency'",
         R"({"currency":"$","language":"ar","lbpPerUsd":89500.0})"},
    };
    // n gives the folder names prefs0, prefs1 and so on.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const fs::path dir = tmp_.path() / ("prefs" + std::to_string(n++));
        const ProcessResult init = cli({"--data-dir", dir.string(), "init"});
        ASSERT_TRUE(init.exited && init.exitCode == 0) << init.describe();
        {
            // The writable handle closes at the end of the block, before the command-line tool
            // opens the same file.
            SqliteFile db(dir / "tavlo.db", /*writable=*/true);
            db.exec(c.sql);
        }
        // The expected line wraps the case's result in the success shape, for example
        // {"ok":true,"result":{"currency":"$",...}}.
        EXPECT_EQ(execRaw(dir, R"({"op":"preferences","args":{}})"), R"({"ok":true,"result":)" + c.result + "}");
    }
}

// The operations documented for exec with their argument names ("?" marks an
// optional one). Operations land over time; those already listed by help must
// carry exactly these names.
const std::map<std::string, std::set<std::string>>& documentedOperations() {
    // Built once on first use. A name ending in "?" is optional and is compared including the "?".
    static const std::map<std::string, std::set<std::string>> ops = {
        {"setting", {"key"}},
        {"setSetting", {"key", "value"}},
        {"categories", {}},
        {"units", {}},
        {"saveLookup", {"table", "nameAr", "id?"}},
        {"archiveLookup", {"table", "id"}},
        {"warehouses", {}},
        {"saveWarehouse", {"name"}},
        {"activeWarehouseId", {}},
        {"preferences", {}},
        {"updatePreferences", {"currency", "language", "lbpPerUsd"}},
        {"saveProduct", {"values", "userId", "productId?"}},
        {"archiveProduct", {"productId", "userId"}},
        {"saveParty", {"values", "type", "userId", "id?"}},
        {"archiveParty", {"id", "type", "userId"}},
        {"saveSale",
         {"customerId", "customerName", "items", "paymentMethod", "priceMode", "paid", "userId", "dueDate?", "saleId?"}},
        {"deleteSale", {"saleId", "userId"}},
        {"createPurchase", {"supplierId", "items", "paid", "userId", "dueDate?", "purchaseId?"}},
        {"deletePurchase", {"purchaseId", "userId"}},
        {"returnSale", {"items", "saleId", "userId", "refund"}},
        {"returnPurchase", {"items", "note", "purchaseId", "userId", "refund"}},
        {"customerPayment", {"customerId", "saleIds", "userId", "amount"}},
        {"supplierPayment", {"supplierId", "userId", "amount"}},
        {"customerManualMovement", {"customerId", "debit", "note", "userId", "amount"}},
        {"supplierManualMovement", {"supplierId", "credit", "note", "userId", "amount"}},
        {"addExpense", {"category", "expenseDate", "note", "userId", "amount"}},
        {"editExpense", {"expenseId", "category", "expenseDate", "note", "userId", "amount"}},
        {"cashAdjustment", {"description", "type", "userId", "amount"}},
        {"closeCashbox", {"note", "userId", "counted"}},
        {"confirmStocktake", {"counts", "userId"}},
        {"users", {"activeOnly?"}},
        {"hasUsers", {}},
        {"createUser", {"username", "displayName", "pin", "role", "permissions"}},
        {"updateUser", {"id", "username", "displayName", "pin?", "role", "permissions", "active"}},
        {"login", {"username", "pin"}},
        {"logout", {}},
        {"restoreSession", {}},
        {"products", {"query?", "category?", "sortBy?", "limit?", "offset?"}},
        {"customers", {"query?", "limit?", "offset?"}},
        {"suppliers", {"query?", "limit?", "offset?"}},
        {"sales", {"offset", "query"}},
        {"saleById", {"saleId"}},
        {"saleItems", {"saleId"}},
        {"purchases", {"offset"}},
        {"purchaseById", {"purchaseId"}},
        {"purchaseItems", {"purchaseId"}},
        {"purchaseReturnableItems", {"purchaseId"}},
        {"customerSales", {"customerId", "unpaidOnly?"}},
        {"customerLedger", {"customerId"}},
        {"supplierLedger", {"supplierId"}},
        {"inventoryMovements", {"offset"}},
        {"expenses", {"offset"}},
        {"cashEntries", {"offset"}},
        {"cashClosings", {}},
        {"auditLogs", {}},
        {"report", {"from", "to"}},
        {"cashBalance", {}},
        {"financialPosition", {}},
        {"totalCustomerDebt", {}},
        {"printSale", {"saleId"}},
        {"printPurchase", {"purchaseId"}},
        {"shareSalePdf", {"saleId"}},
        {"printCustomerStatement", {"customerId"}},
        {"shareCustomerStatementPdf", {"customerId"}},
        {"printCustomers", {}},
        {"printInventory", {}},
        {"printProductBarcode", {"productId", "copies"}},
        {"testPrint", {}},
        {"pairedPrinters", {}},
        {"createBackup", {}},
        {"restoreBackup", {"path"}},
        {"deleteSection", {"key"}},
        {"exportCsv", {"key"}},
        {"exportExcel", {}},
        {"importExcel", {"path"}},
        {"cloudLogin", {"storeId", "username", "password"}},
        {"cloudLogout", {}},
        {"syncNow", {}},
        {"syncStatus", {}},
        {"accountDetails", {}},
        {"linkedDevices", {}},
        {"unlinkDevice", {"deviceId"}},
    };
    return ops;
}

// Strips one trailing "?", then requires an ASCII lowercase first letter and letters or digits
// after it. For example, "productId?" passes, but "Id", "sale_id" and "?" fail, the last because
// nothing is left. The cast to unsigned char keeps bytes above 127 valid for the ctype functions.
bool isArgumentName(const std::string& name) {
    std::string base = name;
    if (!base.empty() && base.back() == '?') base.pop_back();
    if (base.empty() || !std::islower(static_cast<unsigned char>(base[0]))) return false;
    return std::all_of(base.begin(), base.end(), [](unsigned char c) { return std::isalnum(c); });
}

// Uses help's own list to reach every operation, so a new operation is tested as soon as help
// lists it.
TEST_F(CliTest, HelpListsEveryOperationAndEachIsAnswered) {
    const fs::path dir = tmp_.path() / "help";
    // help is sent with no args key at all and must still succeed.
    const Json help = expectSuccess(execOne(dir, R"({"op":"help"})"), "help");
    ASSERT_TRUE(help.is_array()) << help.dump();

    std::map<std::string, std::vector<std::string>> listed;
    for (const auto& entry : help) {
        // Each entry must be an object with a string op and an array of string argument names.
        ASSERT_TRUE(entry.is_object() && entry.contains("op") && entry["op"].is_string() && entry.contains("args") &&
                    entry["args"].is_array())
            << "help entry " << entry.dump();
        const std::string op = entry["op"].get<std::string>();
        // A duplicate op would overwrite the earlier entry in the map, so it is caught here first.
        EXPECT_FALSE(listed.count(op)) << op << " is listed twice";
        std::vector<std::string> args;
        for (const auto& a : entry["args"]) {
            ASSERT_TRUE(a.is_string()) << entry.dump();
            args.push_back(a.get<std::string>());
            EXPECT_TRUE(isArgumentName(args.back())) << op << ": argument name " << args.back();
        }
        listed[op] = args;
    }

    // help lists itself; the settings and lookup queries have landed.
    ASSERT_TRUE(listed.count("help"));
    // help takes no arguments.
    EXPECT_TRUE(listed["help"].empty());
    for (const char* op : {"setting", "categories", "units", "warehouses", "activeWarehouseId", "preferences"})
        EXPECT_TRUE(listed.count(op)) << op << " is not listed by help";

    // Listed operations carry their documented argument names.
    for (const auto& [op, args] : listed) {
        // An operation missing from the documented table is not compared here, but it is still run
        // below.
        const auto doc = documentedOperations().find(op);
        if (doc == documentedOperations().end()) continue;
        // A set ignores order but also collapses duplicates, so the size check catches a repeat.
        // For example, ["key","key"] becomes {key}, of size 1, against 2 listed.
        EXPECT_EQ(std::set<std::string>(args.begin(), args.end()), doc->second) << op;
        EXPECT_EQ(args.size(), doc->second.size()) << op << " lists an argument twice";
    }

    // Every listed operation is answered. Asked without arguments, one that has
    // required arguments reports one of them as missing.
    std::vector<std::string> ops;
    std::string input;
    for (const auto& [op, args] : listed) {
        // help is left out; it was already answered above.
        if (op == "help") continue;
        ops.push_back(op);
        // Every request carries an empty args object, so required arguments are missing on
        // purpose.
        input += Json{{"op", op}, {"args", Json::object()}}.dump() + "\n";
    }
    // All operations run in one process, given a longer limit of 180 seconds.
    const ProcessResult r = cli({"--data-dir", dir.string(), "exec"}, input, std::nullopt, std::chrono::seconds(180));
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.describe();
    const auto lines = outputLines(r.out);
    // ops follows the map's sorted order, the same order the input was written in, so answer i
    // belongs to ops[i].
    ASSERT_EQ(lines.size(), ops.size()) << r.out;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const std::string& op = ops[i];
        const Json answer = parseLine(lines[i]);
        std::vector<std::string> required;
        // Required arguments are the listed names without a trailing "?".
        for (const auto& a : listed[op])
            if (a.back() != '?') required.push_back(a);
        // It is enough for the message to name any one of the missing required arguments, for
        // example "saleId" for deleteSale.
        if (!required.empty()) {
            const Json error = expectFailure(answer, op);
            EXPECT_EQ(kindOf(error), "Error") << op << ": " << lines[i];
            const std::string message = messageOf(error);
            EXPECT_TRUE(std::any_of(required.begin(), required.end(),
                                    [&](const std::string& a) { return contains(message, a); }))
                << op << " without arguments: " << message;
        } else if (answer.value("ok", false) != true) {
            const Json error = expectFailure(answer, op);
            EXPECT_TRUE(kErrorKinds.count(kindOf(error))) << op << ": " << lines[i];
            EXPECT_FALSE(contains(messageOf(error), "unknown operation")) << op << ": " << lines[i];
        } else {
            expectSuccess(answer, op);
        }
    }
}

TEST_F(CliTest, AStoreThatCannotBeOpenedIsReportedClearly) {
    const fs::path file = tmp_.path() / "plain-file";
    writeFile(file, "not a folder");
    const fs::path garbageDir = tmp_.path() / "garbage";
    fs::create_directories(garbageDir);
    const std::string garbage = "this is not a database file, only some text long enough to read";
    writeFile(garbageDir / "tavlo.db", garbage);

    struct Case {
        fs::path dataDir;
        std::string causeMentions;
    };
    // The first path appears twice, to check two parts of the same cause: the folder path and the
    // system's error text.
    const std::vector<Case> cases = {
        // The data folder cannot be created under a regular file.
        {file / "data", (file / "data").string()},
        {file / "data", "Not a directory"},
        // tavlo.db exists but is not a store.
        {garbageDir, "not a database"},
    };
    const std::vector<std::string> requests = {
        R"({"op":"setting","args":{"key":"business_name"}})", R"({"op":"categories","args":{}})",
        R"({"op":"units","args":{}})",                        R"({"op":"warehouses","args":{}})",
        R"({"op":"activeWarehouseId","args":{}})",            R"({"op":"preferences","args":{}})",
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataDir.string() + " / " + c.causeMentions);
        // init fails with nothing on stdout and the cause on stderr.
        const ProcessResult init = cli({"--data-dir", c.dataDir.string(), "init"});
        EXPECT_TRUE(init.exited && init.exitCode != 0) << init.describe();
        EXPECT_EQ(init.out, "");
        EXPECT_TRUE(contains(init.err, c.causeMentions)) << init.err;

        std::string input;
        for (const auto& q : requests) input += q + "\n";
        // exec still exits with status 0 and answers every request with the failure, so a client
        // learns the cause from each answer.
        const auto answers = exec(c.dataDir, input);
        ASSERT_EQ(answers.size(), requests.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const Json error = expectFailure(answers[i], requests[i]);
            // The failure may be reported as a database error or as the generic kind.
            EXPECT_TRUE(kindOf(error) == "DatabaseError" || kindOf(error) == "Error") << answers[i].dump();
            EXPECT_TRUE(contains(messageOf(error), c.causeMentions)) << answers[i].dump();
        }
    }
    // Neither the file in the way nor the foreign tavlo.db was changed.
    EXPECT_EQ(readFile(file), "not a folder");
    EXPECT_EQ(readFile(garbageDir / "tavlo.db"), garbage);
}

// ---------------------------------------------------------------------------
// The data folder from the environment

TEST_F(CliTest, WithoutDataDirTheStoreIsInTheDataFolderOfTheEnvironment) {
    const fs::path appData = tmp_.path() / "appdata";
    const fs::path xdg = tmp_.path() / "xdg-data";
    const fs::path home = tmp_.path() / "home";
    struct Case {
        std::string name;
        std::optional<std::string> appData, xdgDataHome;
        fs::path expected;
    };
    // The cases cover APPDATA taking precedence over XDG_DATA_HOME, an empty APPDATA counting as
    // unset, the fallback to HOME/.local/share, and a relative XDG_DATA_HOME being ignored.
    const std::vector<Case> cases = {
        {"APPDATA wins", appData.string(), xdg.string(), appData / "Korvel/Data/tavlo.db"},
        {"APPDATA alone", appData.string(), std::nullopt, appData / "Korvel/Data/tavlo.db"},
        {"XDG_DATA_HOME", std::nullopt, xdg.string(), xdg / "Korvel/Data/tavlo.db"},
        {"empty APPDATA counts as unset", std::string(), xdg.string(), xdg / "Korvel/Data/tavlo.db"},
        {"neither: ~/.local/share", std::nullopt, std::nullopt, home / ".local/share/Korvel/Data/tavlo.db"},
        {"relative XDG_DATA_HOME is ignored", std::nullopt, std::string("relative/data"),
         home / ".local/share/Korvel/Data/tavlo.db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Removes the previous case's folders. The error_code form keeps a missing folder from
        // throwing.
        for (const auto& p : {appData, xdg, home}) fs::remove_all(p, ec);
        fs::create_directories(home);

        Environment env = currentEnvironment();
        env = withVariable(env, "HOME", home.string());
        env = withVariable(env, "APPDATA", c.appData);
        env = withVariable(env, "XDG_DATA_HOME", c.xdgDataHome);
        // With no --data-dir, the store location comes from the environment alone.
        const ProcessResult r = cli({"init"}, "", env);
        ASSERT_TRUE(r.exited && r.exitCode == 0) << r.describe();
        const auto lines = outputLines(r.out);
        ASSERT_EQ(lines.size(), 1u) << r.out;
        EXPECT_EQ(parseLine(lines[0]), (Json{{"path", c.expected.string()}, {"user_version", 11}}));
        ASSERT_TRUE(fs::is_regular_file(c.expected));
        expectSeedRows(c.expected);
        // Nothing was created anywhere else (a relative folder would land in
        // the working directory).
        for (const auto& p : {appData / "Korvel", xdg / "Korvel", home / ".local", work_.path() / "relative"}) {
            // rfind at position 0 is a starts-with test, so a folder that holds the expected path
            // is skipped. For example, home/.local is skipped when the store is under
            // home/.local/share.
            if (c.expected.string().rfind(p.string(), 0) == 0) continue;
            EXPECT_FALSE(fs::exists(p)) << p;
        }
    }
}

// The older store is made with init under another folder and then copied into work_, the working
// directory of the later runs.
TEST_F(CliTest, WithoutDataDirAnOlderStoreInTheWorkingDirectoryIsCarriedOver) {
    // An older store in the working directory, with a business name of its own.
    const fs::path older = tmp_.path() / "older";
    ASSERT_EQ(cli({"--data-dir", older.string(), "init"}).exitCode, 0);
    {
        SqliteFile db(older / "tavlo.db", /*writable=*/true);
        db.exec("UPDATE settings SET value = 'Corner Shop' WHERE key = 'business_name'");
        // Otherwise recent changes could stay in a separate -wal file that copy_file would not
        // take along.
        db.exec("PRAGMA journal_mode = DELETE");  // one self-contained file
    }
    fs::copy_file(older / "tavlo.db", work_.path() / "tavlo.db");
    const std::string olderBytes = readFile(work_.path() / "tavlo.db");

    const fs::path appData = tmp_.path() / "appdata";
    const Environment env = withVariable(currentEnvironment(), "APPDATA", appData.string());
    const fs::path target = appData / "Korvel/Data/tavlo.db";
    // No --data-dir and no store yet under APPDATA, so the store in the working directory is
    // carried into the data folder before the answer.
    const ProcessResult first = cli({"exec"}, R"({"op":"setting","args":{"key":"business_name"}})" "\n", env);
    ASSERT_TRUE(first.exited && first.exitCode == 0) << first.describe();
    EXPECT_EQ(first.out, "{\"ok\":true,\"result\":\"Corner Shop\"}\n");
    EXPECT_TRUE(fs::is_regular_file(target));
    // No ".partial" file is left beside the store.
    EXPECT_FALSE(fs::exists(target.string() + ".partial"));
    // The older file is copied, not moved or changed.
    EXPECT_EQ(readFile(work_.path() / "tavlo.db"), olderBytes);

    // Once the data folder has a store, the older file is not copied again.
    {
        // Only the carried-over store is changed, so the next answer shows which file was read.
        SqliteFile db(target, /*writable=*/true);
        db.exec("UPDATE settings SET value = 'Renamed' WHERE key = 'business_name'");
    }
    const ProcessResult second = cli({"exec"}, R"({"op":"setting","args":{"key":"business_name"}})" "\n", env);
    // "Renamed" proves the data-folder store was used; "Corner Shop" would mean the older file had
    // been copied over it again.
    EXPECT_EQ(second.out, "{\"ok\":true,\"result\":\"Renamed\"}\n") << second.describe();
}

}  // namespace
}  // namespace tavlo::test
