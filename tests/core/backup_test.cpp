// Backup and restore: the record and the file, a full round trip table by
// table, pictures, progress, and files that are refused whole.

#include <gtest/gtest.h>

#include "core/backup_test_store.h"
#include "store/backup.h"
#include "support/store_inspect.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;

// Collects an object's keys in the order the object yields them, so the tests can compare key
// order as an exact sequence.
std::vector<std::string> keysOf(const Json& j) {
    std::vector<std::string> k;
    for (const auto& [key, v] : j.items()) k.push_back(key);
    return k;
}

struct Backups {
    TempDir out;
    // Builds a service over the given store whose output goes to a nested folder inside this
    // object's temporary directory, so a source store and a target store can share one output
    // location.
    BackupService over(AppDatabase& store) { return BackupService(store, out.path() / "Documents" / "Korvel"); }
};

TEST(Backup, FreshStoreRecord) {
    StoreFixture f;
    Backups b;
    const Json record = b.over(f.store)._dump();
    // The top-level keys and their order are fixed, and version must be the integer 4, not a real.
    EXPECT_EQ(keysOf(record), (std::vector<std::string>{"format", "version", "created_at", "tables", "product_images"}));
    EXPECT_EQ(record["format"], "ostrel-backup");
    EXPECT_EQ(record["version"], 4);
    EXPECT_TRUE(record["version"].is_number_integer());
    EXPECT_EQ(record["created_at"], localIsoText(fixedTime()));
    // The record has one key for each of the 29 backup tables, in the order BackupService lists
    // them; a fresh store holds only its 3 seed products.
    EXPECT_EQ(keysOf(record["tables"]), BackupService::backupTables());
    EXPECT_EQ(record["tables"].size(), 29u);
    EXPECT_EQ(record["tables"]["products"].size(), 3u);
    EXPECT_EQ(record["tables"]["sales"], Json::array());
    EXPECT_EQ(record["product_images"], Json::object());

    // Every column of a row, in column order, with SQLite's own types.
    const Json& product = record["tables"]["products"][0];
    std::vector<std::string> columns;
    for (const auto& c : f.db().query("SELECT name FROM pragma_table_info('products')")) columns.push_back(c.at(0).toText());
    EXPECT_EQ(keysOf(product), columns);
    EXPECT_TRUE(product["id"].is_number_integer());
    EXPECT_TRUE(product["sale_price"].is_number_float());
    EXPECT_TRUE(product["image_path"].is_null());
}

TEST(Backup, FileIsTheRecordWrittenWithTwoSpaceIndentation) {
    PopulatedStore f;
    // A short PNG-like byte string with an embedded zero and a 0xff byte, so the picture must be
    // handled as binary.
    f.givePicture(f.pen, std::string("\x89PNG\r\n\x1a\n\0\xff", 10), "pen.png");
    Backups b;
    BackupService service = b.over(f.store);
    const fs::path path = service.createBackup();

    // Named after the local time, saved in the output folder, nothing else left there.
    EXPECT_EQ(path.parent_path(), b.out.path() / "Documents" / "Korvel");
    // The expected name takes the first 19 characters of the local ISO time and changes each colon
    // to a dash; for example, a time part 09:05:07 becomes 09-05-07.
    std::string expectedName = "tavlo-backup-" + localIsoText(fixedTime()).substr(0, 19) + ".json";
    for (char& c : expectedName)
        if (c == ':') c = '-';
    EXPECT_EQ(path.filename().string(), expectedName);
    // Exactly one entry is in the folder, the backup itself, with no temporary file left beside
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

    const std::string text = readBytes(path);
    const Json record = service._dump();
    // Byte for byte, the file must equal the record dumped with two-space indentation and without
    // ASCII escaping.
    EXPECT_EQ(text, record.dump(2, ' ', false)) << "the streamed file and the record's two-space dump differ";
    // Non-ASCII text as UTF-8, not escaped; a whole real keeps its fraction.
    EXPECT_NE(text.find("\"value\": \"متجري\""), std::string::npos);
    EXPECT_NE(text.find("😀"), std::string::npos);
    EXPECT_EQ(text.find("\\u06"), std::string::npos);
    EXPECT_NE(text.find("\"quantity\": 20.0"), std::string::npos);
    // The picture appears in the record under the product id as a string key, with its bytes
    // encoded as text.
    EXPECT_EQ(record["product_images"], Json({{std::to_string(f.pen), "iVBORw0KGgoA/w=="}}));
}

TEST(Backup, PicturesThatAreMissingOrNotFilesAreLeftOut) {
    PopulatedStore f;
    // Three image paths that are not readable regular files: a path that does not exist, a
    // directory and a device. Each is dropped from product_images, and the backup still succeeds.
    f.exec("UPDATE products SET image_path = ? WHERE id = 1", {(f.dir.path() / "gone.jpg").string()});
    f.exec("UPDATE products SET image_path = ? WHERE id = 2", {f.dir.path().string()});
    f.exec("UPDATE products SET image_path = '/dev/zero' WHERE id = 3");
    Backups b;
    EXPECT_EQ(b.over(f.store)._dump()["product_images"], Json::object());
}

TEST(Backup, RestoreReproducesEveryTableWithTheSameIds) {
    PopulatedStore source;
    const fs::path picture = source.givePicture(source.charger, std::string("\x89PNG\r\n\x1a\n-bytes-\0-", 17), "c.png");
    const auto expected = source.tables();
    // Every backup table must hold rows in the fixture; otherwise the table-by-table comparison
    // below would pass trivially for that table.
    for (const auto& [table, rows] : expected) EXPECT_FALSE(rows.empty()) << table << " has no row in the fixture";
    Backups b;
    const fs::path file = b.over(source.store).createBackup();

    // A target store with data of its own, all of which goes.
    BusinessFixture target;
    target.service.saveParty(Json{{"name", "زبون آخر"}}, "customer", 1);
    target.db().execute("INSERT INTO sync_outbox(operation_uuid, entity_type, entity_uuid, operation_type, payload_json, "
                        "created_at, updated_at) VALUES ('x', 'customer', 'y', 'upsert', '{}', 't', 't')");
    // Lots exist in at least one of the two stores before the restore, and afterwards the target
    // has none; this is checked apart from the table loop.
    ASSERT_GT(target.db().scalar("SELECT COUNT(*) FROM product_price_lots").toInt() +
                  source.db().scalar("SELECT COUNT(*) FROM product_price_lots").toInt(),
              0);
    BackupService restorer = b.over(target.store);
    const RestoreSummary summary = restorer.restoreBackup(file);

    std::int64_t rows = 0;
    const auto actual = backupTablesOf(target.db());
    // backupTablesOf lists tables in the same order for both stores, so index i pairs the same
    // table, and rows pair in rowid order, which shows that ids were kept.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [table, want] = expected[i];
        const auto& got = actual[i].second;
        rows += static_cast<std::int64_t>(want.size());
        ASSERT_EQ(got.size(), want.size()) << table;
        for (std::size_t r = 0; r < want.size(); ++r) {
            Json w = toJson(want[r]), g = toJson(got[r]);
            // The charger's image_path is expected to differ: restore writes the picture into the
            // store's own folder, named by product id with a .jpg ending. That column is checked
            // here and dropped before the comparison.
            if (table == "products" && w["id"] == source.charger) {
                // The picture now lives in the store's picture folder.
                EXPECT_EQ(g["image_path"], (restorer.picturesFolder() / (std::to_string(source.charger) + ".jpg")).string());
                w.erase("image_path");
                g.erase("image_path");
            }
            EXPECT_EQ(g, w) << table << " row " << r;
        }
    }
    // The summary's row count is the sum of the row counts of all backup tables.
    EXPECT_EQ(summary.rows, rows);
    EXPECT_EQ(summary.pictures, 1);
    EXPECT_EQ(target.db().scalar("SELECT COUNT(*) FROM product_price_lots").toInt(), 0);
    EXPECT_EQ(readBytes(restorer.picturesFolder() / (std::to_string(source.charger) + ".jpg")), readBytes(picture))
        << "a PNG picture keeps its bytes under a .jpg name";
    EXPECT_EQ(std::distance(fs::directory_iterator(restorer.picturesFolder()), fs::directory_iterator()), 1)
        << "no staging folder is left behind";
    // foreign_key_check returns no row when every reference resolves, so its scalar is null.
    EXPECT_EQ(target.db().scalar("PRAGMA foreign_key_check").isNull(), true);
}

TEST(OutputFiles, AnUnfinishedFileLeavesTheEarlierOneAlone) {
    TempDir d;
    writeBytes(d.path() / "a.json", "earlier");
    {
        // An OutputFile destroyed without a commit must leave the existing a.json untouched and
        // must remove its .partial working file.
        platform::OutputFile file(d.path(), "a.json");
        file.stream() << "half of a new";
        // Left without commit, as when an error stops the writer.
    }
    EXPECT_EQ(readBytes(d.path() / "a.json"), "earlier");
    EXPECT_FALSE(fs::exists(d.path() / "a.json.partial"));

    // saveOutputFile creates missing folders and returns the final path; a second save over an
    // existing name replaces its content.
    EXPECT_EQ(platform::saveOutputFile(d.path() / "new" / "folder", "a.json", "whole"), d.path() / "new" / "folder" / "a.json");
    EXPECT_EQ(platform::saveOutputFile(d.path(), "a.json", "replaced"), d.path() / "a.json");
    EXPECT_EQ(readBytes(d.path() / "a.json"), "replaced");
    // Names that are empty, a parent reference, or that contain a path separator are rejected with
    // invalid_argument when the OutputFile is built.
    for (const std::string name : {"", "..", "../a.json", "sub/a.json"})
        EXPECT_THROW(platform::OutputFile(d.path(), name), std::invalid_argument) << name;
}

}  // namespace
}  // namespace tavlo::test
