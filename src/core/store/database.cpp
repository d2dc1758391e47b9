/*
 * Wraps one SQLite connection. Statement prepares SQL once, reads its column names into a vector
 * that every Row it produces shares, and turns column values into Value objects. Database runs
 * each exec, query, scalar and execute under its recursive mutex. Transaction keeps that mutex
 * locked from its constructor to its destructor, and counts its nesting in the connection's depth.
 * The outermost level opens a write transaction; inner levels become numbered savepoints that
 * commit or roll back on their own.
 */
#include "store/database.h"

#include "store/text_match.h"
#include "util/errors.h"

namespace tavlo {

// ---- Statement -------------------------------------------------------------

Statement::Statement(Database& db, std::string_view sql) : db_(db) {
    const char* tail = nullptr;
    db_.check(sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, &tail), sql);
    // SQLite reports success with no statement when the text holds no SQL, for example only spaces
    // or a comment.
    if (!stmt_) throw DatabaseError("empty statement: " + std::string(sql));
    auto cols = std::make_shared<std::vector<std::string>>();
    const int n = sqlite3_column_count(stmt_);
    cols->reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) cols->emplace_back(sqlite3_column_name(stmt_, i));
    columns_ = std::move(cols);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, const Value& v) {
    int rc = SQLITE_OK;
    if (v.isNull())
        rc = sqlite3_bind_null(stmt_, index);
    else if (v.isInt())
        rc = sqlite3_bind_int64(stmt_, index, v.intValue());
    else if (v.isDouble())
        rc = sqlite3_bind_double(stmt_, index, v.doubleValue());
    else
        rc = sqlite3_bind_text(stmt_, index, v.text().data(), static_cast<int>(v.text().size()),
                               SQLITE_TRANSIENT);
    db_.check(rc, "bind");
    return *this;
}

Statement& Statement::bindAll(const std::vector<Value>& params) {
    // Binding fewer values than placeholders would leave the rest NULL without notice, so a count
    // mismatch throws instead.
    if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(stmt_))
        throw DatabaseError("wrong number of parameters for: " + std::string(sqlite3_sql(stmt_)));
    for (std::size_t i = 0; i < params.size(); ++i) bind(static_cast<int>(i + 1), params[i]);
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Any other code is an error, and check throws for it.
    db_.check(rc, sqlite3_sql(stmt_));
    return false;
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    // Clearing bindings sets every parameter back to NULL, so each reuse must bind all values
    // again.
    sqlite3_clear_bindings(stmt_);
}

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

Value Statement::column(int i) const {
    switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_INTEGER:
            return Value(static_cast<long long>(sqlite3_column_int64(stmt_, i)));
        case SQLITE_FLOAT:
            return Value(sqlite3_column_double(stmt_, i));
        case SQLITE_NULL:
            return Value();
        // Every other column type, BLOB included, is read as its bytes in a string.
        default: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
            const int n = sqlite3_column_bytes(stmt_, i);
            return Value(std::string(p ? p : "", static_cast<std::size_t>(n)));
        }
    }
}

std::int64_t Statement::intAt(int i) const { return sqlite3_column_int64(stmt_, i); }

double Statement::doubleAt(int i) const { return sqlite3_column_double(stmt_, i); }

std::string_view Statement::textAt(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))) : std::string_view();
}

Row Statement::row() {
    std::vector<Value> values;
    const int n = columnCount();
    values.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) values.push_back(column(i));
    return Row(columns_, std::move(values));
}

// ---- Database --------------------------------------------------------------

Database::Database(const std::string& path) : path_(path) {
    // FULLMUTEX lets SQLite itself serialize calls on the handle coming from several threads.
    const int rc = sqlite3_open_v2(path.c_str(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still hand back a handle carrying the error message; it is closed
        // before throwing.
        std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw DatabaseError(msg + ": " + path, rc);
    }
    sqlite3_extended_result_codes(db_, 1);
    // Waits up to 5000 ms for another connection's lock before failing with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
    registerTextMatch(db_);
    exec("PRAGMA foreign_keys = ON");
}

Database::~Database() { sqlite3_close_v2(db_); }

void Database::check(int rc, std::string_view context) {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
    std::string msg = sqlite3_errmsg(db_);
    (void)context;
    throw DatabaseError(msg, rc);
}

void Database::exec(std::string_view sql) {
    // The mutex is recursive, so a thread already holding it inside a Transaction can still run
    // statements.
    std::lock_guard lock(mutex_);
    char* err = nullptr;
    const std::string text(sql);
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw DatabaseError(msg, rc);
    }
}

Rows Database::query(std::string_view sql, const std::vector<Value>& params) {
    std::lock_guard lock(mutex_);
    Statement st(*this, sql);
    st.bindAll(params);
    Rows rows;
    while (st.step()) rows.push_back(st.row());
    return rows;
}

std::optional<Row> Database::queryRow(std::string_view sql, const std::vector<Value>& params) {
    std::lock_guard lock(mutex_);
    Statement st(*this, sql);
    st.bindAll(params);
    if (!st.step()) return std::nullopt;
    return st.row();
}

Value Database::scalar(std::string_view sql, const std::vector<Value>& params) {
    std::lock_guard lock(mutex_);
    Statement st(*this, sql);
    st.bindAll(params);
    // No row, or a statement without columns, gives a null Value.
    if (!st.step() || st.columnCount() == 0) return Value();
    return st.column(0);
}

int Database::execute(std::string_view sql, const std::vector<Value>& params) {
    std::lock_guard lock(mutex_);
    Statement st(*this, sql);
    st.bindAll(params);
    // Stepping to the end runs the whole statement; any rows it yields are dropped.
    while (st.step()) {
    }
    // Counts only the rows this statement inserted, updated or deleted.
    return sqlite3_changes(db_);
}

std::int64_t Database::lastInsertId() { return sqlite3_last_insert_rowid(db_); }

int Database::userVersion() { return static_cast<int>(scalar("PRAGMA user_version").toInt()); }

void Database::setUserVersion(int v) { exec("PRAGMA user_version = " + std::to_string(v)); }

// ---- Transaction -----------------------------------------------------------

Transaction::Transaction(Database& db) : db_(db), lock_(db.mutex()) {
    // The mutex is already locked by the lock_ initializer. IMMEDIATE takes SQLite's write lock at
    // BEGIN, so a conflict shows up here rather than at the first write.
    if (db_.depth_ == 0) {
        db_.exec("BEGIN IMMEDIATE");
    } else {
        // The counter never goes back, so savepoint names stay distinct: sp1, sp2 and so on.
        savepoint_ = "sp" + std::to_string(++db_.savepointSeq_);
        db_.exec("SAVEPOINT " + savepoint_);
    }
    ++db_.depth_;
}

void Transaction::commit() {
    // A second commit() does nothing, and the destructor then skips its rollback.
    if (done_) return;
    if (savepoint_.empty())
        db_.exec("COMMIT");
    else
        db_.exec("RELEASE " + savepoint_);
    done_ = true;
    --db_.depth_;
}

Transaction::~Transaction() {
    if (done_) return;
    // depth_ drops before the rollback, so it stays right even when the rollback throws.
    --db_.depth_;
    try {
        if (savepoint_.empty())
            db_.exec("ROLLBACK");
        else
            db_.exec("ROLLBACK TO " + savepoint_ + "; RELEASE " + savepoint_);
    } catch (...) {
        // A failed rollback leaves SQLite to undo the transaction itself; the
        // original error is the one the caller must see.
    }
}

// Only an in-memory database is opened, so nothing on disk is touched.
void checkSqliteEngine() {
    const int rc = sqlite3_initialize();
    if (rc != SQLITE_OK) throw DatabaseError(std::string("SQLite cannot start: ") + sqlite3_errstr(rc), rc);
    Database memory(":memory:");
    memory.exec("SELECT 1");
}

// Example: a"b becomes "a""b".
std::string quoteIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace tavlo
