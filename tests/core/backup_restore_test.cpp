// Restore of files that are not what they should be: refused whole with the
// store and the pictures exactly as they were; and the variants of the head
// that older files carry, accepted.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/backup_test_store.h"
#include "store/backup.h"
#include "support/store_inspect.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;

// Every file under a folder with its bytes, apart from the store's own files
// (whose bytes a read may change).
std::map<std::string, std::string> filesUnder(const fs::path& root) {
    // Names are paths relative to root. Folders map to the marker "<folder>", so a new empty
    // folder also counts as a difference.
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(e.path(), root).string();
        // rfind at position 0 is a prefix test. It skips every path that begins with tavlo.db, not
        // just that one file.
        if (name.rfind("tavlo.db", 0) == 0) continue;
        out[name] = e.is_regular_file() ? readBytes(e.path()) : "<folder>";
    }
    return out;
}

// The source and target are separate stores sharing one output folder. Members are built in
// declaration order, so both stores and the folder exist before the two services are constructed
// from them.
struct RestoreFixture : ::testing::Test {
    PopulatedStore source;
    StoreFixture target;
    TempDir out;
    BackupService sourceService{source.store, out.path()};
    BackupService targetService{target.store, out.path()};
    Json record;

    void SetUp() override {
        // createBackup returns the path of the file it wrote. Each test parses that record once
        // and edits copies of it.
        record = Json::parse(readBytes(sourceService.createBackup()));
        // The target has a picture of its own and a sale, which must survive a refusal.
        fs::create_directories(targetService.picturesFolder());
        // The target gets its own picture and product link plus an extra customer, so the refusal
        // test can check that all three survive untouched.
        writeBytes(targetService.picturesFolder() / "1.jpg", "old picture");
        target.db().execute("UPDATE products SET image_path = ? WHERE id = 1",
                            {(targetService.picturesFolder() / "1.jpg").string()});
        target.db().execute("INSERT INTO customers(name, created_at) VALUES ('زبون الهدف', 't')");
    }

    // Each call overwrites the same candidate file by default, so cases never pile up extra files.
    fs::path write(const std::string& text, const std::string& name = "candidate.json") {
        const fs::path p = out.path() / name;
        writeBytes(p, text);
        return p;
    }
};

// Invalid means InvalidInputError with the generic invalid-backup message. Decoding means
// InvalidInputError with any other message. Database means DatabaseError whose text contains
// messageHas.
enum class Refusal { Invalid, Decoding, Database };

TEST_F(RestoreFixture, HostileOrBrokenFilesAreRefusedWholeAndNothingChanges) {
    // Dumping with ensure_ascii off keeps Arabic as raw UTF-8 bytes, which the not-UTF-8 case
    // needs to find and corrupt.
    const std::string good = record.dump(2, ' ', false);
    const auto edited = [&](const std::function<void(Json&)>& edit) {
        Json r = record;
        edit(r);
        return r.dump(2, ' ', false);
    };
    const std::string sqlColumn = "name\") VALUES ('x'); DROP TABLE products; --";
    struct Case {
        std::string what;
        std::string text;
        Refusal refusal;
        std::string messageHas;  // for database refusals
    };
    // The head-after-row case puts the bad format after a bad column yet expects the generic
    // refusal, so the head is checked before any row is loaded. The column carrying SQL must end
    // as a no-such-column error with every table intact.
    const std::vector<Case> cases = {
        {"another format", edited([](Json& r) { r["format"] = "other-backup"; }), Refusal::Invalid, ""},
        {"no format", edited([](Json& r) { r.erase("format"); }), Refusal::Invalid, ""},
        {"version 5", edited([](Json& r) { r["version"] = 5; }), Refusal::Invalid, ""},
        {"version as text", edited([](Json& r) { r["version"] = "4"; }), Refusal::Invalid, ""},
        {"no tables", edited([](Json& r) { r.erase("tables"); }), Refusal::Invalid, ""},
        {"tables as an array", edited([](Json& r) { r["tables"] = Json::array(); }), Refusal::Invalid, ""},
        {"not an object", "[" + good + "]", Refusal::Invalid, ""},
        {"a table twice", R"({"format":"ostrel-backup","tables":{"units":[],"units":[]}})", Refusal::Invalid, ""},
        {"rows not an array", edited([](Json& r) { r["tables"]["units"] = Json::object(); }), Refusal::Invalid, ""},
        {"a row not an object", edited([](Json& r) { r["tables"]["units"][0] = 1; }), Refusal::Invalid, ""},
        {"a nested value", edited([](Json& r) { r["tables"]["units"][0]["name_en"] = Json::array({1}); }),
         Refusal::Invalid, ""},
        {"picture key climbing folders", edited([](Json& r) { r["product_images"]["../../x"] = "AAAA"; }),
         Refusal::Invalid, ""},
        {"picture key with a sign", edited([](Json& r) { r["product_images"]["-1"] = "AAAA"; }), Refusal::Invalid, ""},
        {"picture not Base64", edited([](Json& r) { r["product_images"]["2"] = "%%%%"; }), Refusal::Invalid, ""},
        {"picture not text", edited([](Json& r) { r["product_images"]["2"] = 12; }), Refusal::Invalid, ""},
        {"truncated", good.substr(0, good.size() / 2), Refusal::Decoding, ""},
        {"empty file", "", Refusal::Decoding, ""},
        {"not UTF-8", [&] {
             std::string t = good;
             const auto at = t.find("متجري");
             // 0xFF and 0xFE never occur in valid UTF-8, so the text no longer decodes. The
             // expected error is a decoding refusal rather than the generic message.
             t.replace(at, 2, "\xff\xfe");
             return t;
         }(),
         Refusal::Decoding, ""},
        {"unknown column", edited([](Json& r) { r["tables"]["products"][0]["colour"] = "red"; }), Refusal::Database,
         "no column named colour"},
        {"column carrying SQL", edited([&](Json& r) { r["tables"]["products"][1][sqlColumn] = 1; }), Refusal::Database,
         "no column named"},
        {"a head fault after a row fault",
         R"({"tables":{"products":[{"colour":1}]},"format":"other"})", Refusal::Invalid, ""},
        // These pass the first reading and fail while loading: the transaction
        // and the staged pictures are undone.
        {"a NOT NULL column missing", edited([](Json& r) {
             r["tables"]["products"][2]["name"] = nullptr;
             // Adding a picture here tests that staged picture files are undone along with the
             // failed transaction.
             r["product_images"]["1"] = "bmV3";
         }),
         Refusal::Database, "NOT NULL"},
        {"a reference to nothing", edited([](Json& r) {
             // Purchase 999 does not exist, so the expected FOREIGN KEY error shows that
             // references are enforced while loading.
             r["tables"]["purchase_items"][0]["purchase_id"] = 999;
             r["product_images"]["1"] = "bmV3";
         }),
         Refusal::Database, "FOREIGN KEY"},
    };

    // All cases compare against one snapshot taken up front. Anything left behind by one case
    // would fail every case after it as well.
    const auto before = contentDump(target.db());
    const auto picturesBefore = filesUnder(target.dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = write(c.text);
        // Only InvalidInputError and DatabaseError are caught. Any other exception escapes and
        // fails the test.
        try {
            targetService.restoreBackup(file);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidInputError& e) {
            if (c.refusal == Refusal::Invalid) {
                EXPECT_STREQ(e.what(), kInvalidBackupMessage);
            } else {
                EXPECT_EQ(c.refusal, Refusal::Decoding) << e.what();
                EXPECT_STRNE(e.what(), kInvalidBackupMessage);
            }
        } catch (const DatabaseError& e) {
            EXPECT_EQ(c.refusal, Refusal::Database) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.messageHas), std::string::npos) << e.what();
        }
        EXPECT_EQ(contentDump(target.db()), before);
        EXPECT_EQ(filesUnder(target.dir.path()), picturesBefore);
        // The "../../x" key must not have written a file two folders above the pictures folder.
        EXPECT_FALSE(fs::exists(targetService.picturesFolder() / ".." / ".." / "x.jpg"));
    }
}

// Each accepted variant must restore exactly the source's rows. Version 4.9 passes while 5 is
// refused, as is a version given as text.
TEST_F(RestoreFixture, OlderAndLooserHeadsAreAccepted) {
    struct Case {
        std::string what;
        std::function<void(Json&)> edit;
    };
    const std::vector<Case> cases = {
        {"the older format name", [](Json& r) { r["format"] = "tavlo-backup"; }},
        {"no version", [](Json& r) { r.erase("version"); }},
        {"version null", [](Json& r) { r["version"] = nullptr; }},
        {"version with a fraction below 5", [](Json& r) { r["version"] = 4.9; }},
        {"an older version", [](Json& r) { r["version"] = 1; }},
        {"pictures not an object", [](Json& r) { r["product_images"] = Json::array({"x"}); }},
        {"tables in another order, unknown tables and keys", [](Json& r) {
             Json tables = Json::object();
             const auto names = BackupService::backupTables();
             // The tables are re-added in reverse order, followed by an unknown table and a table
             // name carrying SQL. Neither of those may be restored, and product_price_lots must
             // stay empty.
             for (auto it = names.rbegin(); it != names.rend(); ++it) tables[*it] = r["tables"][*it];
             tables["product_price_lots"] = Json::array({Json{{"id", 1}}});
             tables["x\"; DROP TABLE sales; --"] = Json::array({1, 2});
             r["tables"] = tables;
             r["comment"] = Json{{"nested", Json::array({1})}};
         }},
    };
    const auto expected = source.tables();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json r = record;
        c.edit(r);
        ASSERT_NO_THROW(targetService.restoreBackup(write(r.dump(2, ' ', false))));
        const auto got = backupTablesOf(target.db());
        // Tables are compared by index, which relies on backupTablesOf listing them in the same
        // order as source.tables().
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(toJson(got[i].second), toJson(expected[i].second)) << expected[i].first;
        EXPECT_EQ(target.db().scalar("SELECT COUNT(*) FROM product_price_lots").toInt(), 0);
    }
}

// A table absent from the file, or set to null, is emptied in the target rather than kept. Present
// tables such as sales come from the backup, with 2 rows.
TEST_F(RestoreFixture, MissingTablesComeBackEmpty) {
    Json r = record;
    r["tables"].erase("cloud_store");
    r["tables"]["expenses"] = nullptr;
    const RestoreSummary s = targetService.restoreBackup(write(r.dump()));
    EXPECT_EQ(target.db().scalar("SELECT COUNT(*) FROM cloud_store").toInt(), 0);
    EXPECT_EQ(target.db().scalar("SELECT COUNT(*) FROM expenses").toInt(), 0);
    EXPECT_EQ(target.db().scalar("SELECT COUNT(*) FROM sales").toInt(), 2);
    EXPECT_EQ(s.pictures, 0);
    // The target's own picture file stays; its product row is now the backup's.
    EXPECT_EQ(readBytes(targetService.picturesFolder() / "1.jpg"), "old picture");
}

TEST_F(RestoreFixture, PicturesReplaceFilesOfTheSameProduct) {
    Json r = record;
    // Keys are read as product ids, so "0003" becomes product 3 and is written as 3.jpg.
    r["product_images"] = Json{{"1", "bmV3IHBpY3R1cmU="}, {"0003", "dGhyZWU="}};
    const RestoreSummary s = targetService.restoreBackup(write(r.dump()));
    EXPECT_EQ(s.pictures, 2);
    const fs::path folder = targetService.picturesFolder();
    EXPECT_EQ(readBytes(folder / "1.jpg"), "new picture");
    EXPECT_EQ(readBytes(folder / "3.jpg"), "three") << "the key is read as the product id";
    // A restored picture also points that product's image_path at the new file.
    EXPECT_EQ(target.db().scalar("SELECT image_path FROM products WHERE id = 3").toText(), (folder / "3.jpg").string());
    // Only 1.jpg and 3.jpg are in the folder: the old 1.jpg was replaced, not duplicated.
    EXPECT_EQ(filesUnder(folder).size(), 2u);
}

// Backup and restore report progress the same way. The first call is (0, total) and the last is
// (total, total), with done never falling and total constant. Total is the row count summed over
// all source tables.
TEST_F(RestoreFixture, ProgressCountsRowsDoneOutOfTotal) {
    std::int64_t rows = 0;
    for (const auto& [table, tableRows] : source.tables()) rows += static_cast<std::int64_t>(tableRows.size());
    for (const bool restoring : {false, true}) {
        SCOPED_TRACE(restoring ? "restore" : "backup");
        std::vector<std::pair<std::int64_t, std::int64_t>> calls;
        const DataProgress progress = [&](std::int64_t done, std::int64_t total) { calls.emplace_back(done, total); };
        if (restoring)
            targetService.restoreBackup(write(record.dump()), progress);
        else
            sourceService.createBackup(progress);
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls.front(), std::make_pair(std::int64_t(0), rows));
        EXPECT_EQ(calls.back(), std::make_pair(rows, rows));
        for (std::size_t i = 1; i < calls.size(); ++i) {
            EXPECT_GE(calls[i].first, calls[i - 1].first);
            EXPECT_EQ(calls[i].second, rows);
        }
    }
}

}  // namespace
}  // namespace tavlo::test
