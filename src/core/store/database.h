#pragma once
// The single SQLite connection of the process and its transactions.
//
// Every statement runs under one recursive mutex. A Transaction holds that
// mutex for its whole body, so a posting, a screen's query and the sync worker
// never interleave inside a transaction. Nested transactions become savepoints.

#include <sqlite3.h>

#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/value.h"

namespace tavlo {

class Database;

// A prepared statement, reset and rebound for each use.
class Statement {
public:
    Statement(Database& db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const Value& v);  // 1-based
    Statement& bindAll(const std::vector<Value>& params);
    // Advances; false when no more rows.
    bool step();
    void reset();

    int columnCount() const;
    Value column(int i) const;
    // Typed reads of a column without building a Value, for reads that go
    // through hundreds of thousands of rows. The text stays valid until the
    // next step.
    std::int64_t intAt(int i) const;
    double doubleAt(int i) const;
    std::string_view textAt(int i) const;
    Row row();  // the current row, with the statement's shared column names

private:
    Database& db_;
    sqlite3_stmt* stmt_ = nullptr;
    Row::Columns columns_;
};

class Database {
public:
    // Opens (or creates) the file. Foreign keys are turned on before anything
    // else runs on the connection.
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::string& path() const { return path_; }
    sqlite3* handle() { return db_; }
    std::recursive_mutex& mutex() { return mutex_; }

    // Runs one or more statements without parameters.
    void exec(std::string_view sql);
    // Runs one statement; returns the rows it produced.
    Rows query(std::string_view sql, const std::vector<Value>& params = {});
    // First row, or an empty optional-like Row with no columns.
    std::optional<Row> queryRow(std::string_view sql, const std::vector<Value>& params = {});
    // First column of the first row, or null.
    Value scalar(std::string_view sql, const std::vector<Value>& params = {});
    // Runs one statement; returns the number of rows it changed.
    int execute(std::string_view sql, const std::vector<Value>& params = {});
    std::int64_t lastInsertId();

    int userVersion();
    void setUserVersion(int v);

    bool inTransaction() const { return depth_ > 0; }

    // Throws DatabaseError with SQLite's message for a failing result code.
    void check(int rc, std::string_view context = {});

private:
    friend class Transaction;
    std::string path_;
    sqlite3* db_ = nullptr;
    std::recursive_mutex mutex_;
    int depth_ = 0;
    int savepointSeq_ = 0;
};

// BEGIN IMMEDIATE ... COMMIT, or a savepoint when already inside one. Rolls
// back when destroyed without commit() (an exception left the body).
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();
    Database& db() { return db_; }

private:
    Database& db_;
    std::unique_lock<std::recursive_mutex> lock_;
    std::string savepoint_;  // empty for the outermost transaction
    bool done_ = false;
};

// Runs fn inside a transaction and commits when it returns normally.
template <typename Fn>
auto inTransaction(Database& db, Fn&& fn) {
    Transaction tx(db);
    if constexpr (std::is_void_v<decltype(fn(tx))>) {
        fn(tx);
        tx.commit();
    } else {
        auto result = fn(tx);
        tx.commit();
        return result;
    }
}

// Opens and closes an in-memory database once, so that a missing or broken
// SQLite engine fails here rather than at the first real opening.
void checkSqliteEngine();

// Double-quotes an identifier for SQL (a name the code has already checked).
std::string quoteIdentifier(std::string_view name);

}  // namespace tavlo
