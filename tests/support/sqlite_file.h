/*
 * Opens a store file through the SQLite C API, read-only unless writable is set, so tests can
 * check what another program wrote. rows steps one statement and turns each result row into a JSON
 * array, choosing each value's JSON type from the column's storage type. scalar takes the first
 * value of that result, and exec runs SQL that returns nothing. The connection is owned by the
 * object and closed in its destructor; copying is deleted so it is closed exactly once.
 */
#pragma once
// A store file opened directly with SQLite, to check what an executable wrote
// independently of the program's own code. Header-only, for any test program.

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "util/json.h"

namespace tavlo::test {

class SqliteFile {
public:
    explicit SqliteFile(const std::filesystem::path& file, bool writable = false) {
        const int flags = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
        // SQLite can hand back a handle even when opening fails, so the message is read from it
        // and the handle closed; a null handle means SQLite could not allocate one.
        if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            const std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw std::runtime_error("cannot open " + file.string() + ": " + msg);
        }
    }
    // Closing a null handle is a no-op in SQLite, so a moved-from or failed state needs no check.
    ~SqliteFile() { sqlite3_close(db_); }
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    // Every row as a JSON array of its values, with SQLite's own types.
    Json rows(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
        Json out = Json::array();
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            Json row = Json::array();
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                switch (sqlite3_column_type(st, i)) {
                    case SQLITE_INTEGER: row.push_back(static_cast<std::int64_t>(sqlite3_column_int64(st, i))); break;
                    case SQLITE_FLOAT: row.push_back(sqlite3_column_double(st, i)); break;
                    case SQLITE_NULL: row.push_back(nullptr); break;
                    // This branch also takes SQLITE_TEXT and SQLITE_BLOB columns, read as text.
                    default: row.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)))); break;
                }
            }
            out.push_back(std::move(row));
        }
        // The message is taken before finalize so it still describes the failed step, and the
        // statement is finalized before throwing so it is never leaked.
        const std::string err = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
        sqlite3_finalize(st);
        if (!err.empty()) throw std::runtime_error(sql + ": " + err);
        return out;
    }

    Json scalar(const std::string& sql) {
        const Json r = rows(sql);
        // A query with no rows gives a null Json, e.g. "SELECT 1 WHERE 0".
        return r.empty() ? Json() : r.at(0).at(0);
    }

    void exec(const std::string& sql) {
        char* err = nullptr;
        // sqlite3_exec runs every statement in the text in turn, so a whole script can be passed
        // at once.
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string msg = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(sql + ": " + msg);
        }
    }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace tavlo::test
