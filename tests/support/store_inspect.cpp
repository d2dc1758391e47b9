/*
 * Renders a database's structure and rows as lists of text lines, so two stores can be compared
 * line by line. Both renderings walk the tables found by tableNames in name order and format each
 * row with joinRow as column=value pairs. createFromScript builds a database file from an SQL
 * script, and fileBytes reads a file's raw bytes.
 */
#include "support/store_inspect.h"

#include <fstream>
#include <sstream>

#include "store/database.h"
#include "util/json.h"

namespace tavlo::test {

namespace {
// Each value goes through toJson and compactJson, so a text value and a number with the same
// digits render differently.
std::string joinRow(const Row& r) {
    std::string s;
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (i) s += " | ";
        s += r.columns()[i] + "=" + compactJson(toJson(r.at(i)));
    }
    return s;
}

// SQLite's own tables, such as sqlite_sequence, are listed here too.
std::vector<std::string> tableNames(Database& db) {
    std::vector<std::string> names;
    for (const auto& r : db.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))
        names.push_back(r["name"].toText());
    return names;
}
}  // namespace

std::vector<std::string> schemaSnapshot(Database& db) {
    std::vector<std::string> out;
    for (const auto& t : tableNames(db)) {
        out.push_back("table " + t);
        for (const auto& c : db.query("PRAGMA table_info(" + quoteIdentifier(t) + ")"))
            out.push_back("  column " + joinRow(c));
        for (const auto& f : db.query("PRAGMA foreign_key_list(" + quoteIdentifier(t) + ")"))
            out.push_back("  foreign key " + joinRow(f));
        for (const auto& idx : db.query("SELECT * FROM pragma_index_list(?) ORDER BY name", {t})) {
            std::string line = "  index " + idx["name"].toText() + " unique=" + idx["unique"].toText() +
                               " origin=" + idx["origin"].toText() + " partial=" + idx["partial"].toText() + " on";
            // key = 1 keeps the index's key columns and drops the extra columns xinfo adds; a null
            // name marks an expression.
            for (const auto& col : db.query("SELECT * FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno",
                                            {idx["name"]}))
                line += " " + (col["name"].isNull() ? std::string("<expr>") : col["name"].toText());
            out.push_back(line);
        }
    }
    // Only indexes with stored SQL are listed, so partial WHERE clauses and expressions show in
    // full; automatic indexes have no SQL.
    for (const auto& r : db.query(
             "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"))
        out.push_back("index sql " + joinRow(r));
    return out;
}

std::vector<std::string> contentDump(Database& db) {
    std::vector<std::string> out;
    for (const auto& t : tableNames(db)) {
        out.push_back("table " + t);
        // A WITHOUT ROWID table has no rowid to order by, so its rows come in the order SQLite
        // scans them; the check is a substring test on the CREATE statement.
        const bool withoutRowid =
            db.scalar("SELECT sql FROM sqlite_master WHERE name = ?", {t}).toText().find("WITHOUT ROWID") !=
            std::string::npos;
        for (const auto& r : db.query("SELECT * FROM " + quoteIdentifier(t) + (withoutRowid ? "" : " ORDER BY rowid")))
            out.push_back("  " + joinRow(r));
    }
    // user_version is appended so that a difference in schema version fails the comparison.
    out.push_back("user_version " + std::to_string(db.userVersion()));
    return out;
}

void createFromScript(const std::filesystem::path& file, const std::filesystem::path& script) {
    std::ifstream in(script);
    if (!in) throw std::runtime_error("cannot read " + script.string());
    std::stringstream ss;
    ss << in.rdbuf();
    Database db(file.string());
    db.exec(ss.str());
}

std::string fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace tavlo::test
