// Transactions on the one connection: commit, rollback on exception, nested
// savepoints, and values coming back with the type SQLite stored.

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "store/database.h"
#include "support/temp_env.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

// Tests the database wrapper: column values keep the types SQLite stored, transactions commit or
// roll back as a whole, nested transactions become savepoints, a second thread waits for an open
// transaction, and bound parameters and quoted identifiers are checked. The Db fixture opens a
// database file in a temporary folder and creates a table t with integer, real and text columns,
// and count() reads the row count back through scalar. Transactions are run either through
// inTransaction with a callback or through a scoped Transaction object that is never committed.
struct Db {
    TempDir dir;
    Database db{(dir.path() / "t.db").string()};
    Db() { db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, r REAL, s TEXT)"); }
    std::int64_t count() { return db.scalar("SELECT COUNT(*) FROM t").toInt(); }
};

TEST(Database, ValuesKeepTheirStoredType) {
    Db d;
    // 20.0 is bound as a double into the REAL column r, and the text is non-ASCII to check that
    // UTF-8 comes back unchanged.
    d.db.execute("INSERT INTO t(n, r, s) VALUES (?, ?, ?)", {7, 20.0, "نص"});
    const auto row = d.db.query("SELECT n, r, s, NULL AS z FROM t")[0];
    EXPECT_TRUE(row["n"].isInt());
    EXPECT_TRUE(row["r"].isDouble()) << "a whole REAL stays a double";
    EXPECT_EQ(row["s"].text(), "نص");
    EXPECT_TRUE(row["z"].isNull());
    // An unknown column name gives a null value rather than throwing.
    EXPECT_TRUE(row["missing"].isNull());
    // columns() lists the names in select order, including the computed z.
    EXPECT_EQ(row.columns(), (std::vector<std::string>{"n", "r", "s", "z"}));
}

TEST(Database, TransactionCommitsOrRollsBackWhole) {
    Db d;
    inTransaction(d.db, [&](Transaction&) { d.db.exec("INSERT INTO t(n) VALUES (1)"); });
    EXPECT_EQ(d.count(), 1);
    EXPECT_THROW(inTransaction(d.db,
                               [&](Transaction&) {
                                   d.db.exec("INSERT INTO t(n) VALUES (2)");
                                   // Throwing after the insert must undo that insert and let the
                                   // same exception type leave inTransaction.
                                   throw InvalidInputError("لا");
                               }),
                 InvalidInputError);
    EXPECT_EQ(d.count(), 1);
    // The rollback left no transaction open on the connection.
    EXPECT_FALSE(d.db.inTransaction());
}

TEST(Database, NestedTransactionsAreSavepoints) {
    Db d;
    inTransaction(d.db, [&](Transaction&) {
        d.db.exec("INSERT INTO t(n) VALUES (1)");
        // An inner inTransaction inside an active one rolls back only its own work when it throws,
        // and the outer transaction carries on.
        EXPECT_THROW(inTransaction(d.db,
                                   [&](Transaction&) {
                                       d.db.exec("INSERT INTO t(n) VALUES (2)");
                                       throw std::runtime_error("inner");
                                   }),
                     std::runtime_error);
        inTransaction(d.db, [&](Transaction&) { d.db.exec("INSERT INTO t(n) VALUES (3)"); });
    });
    // Row 2 was undone by the inner rollback, while rows 1 and 3 committed with the outer
    // transaction, giving "1,3".
    EXPECT_EQ(d.db.scalar("SELECT group_concat(n) FROM t").toText(), "1,3");
}

TEST(Database, AnotherThreadWaitsForTheTransaction) {
    Db d;
    std::atomic<bool> inserted{false};
    std::thread other;
    {
        Transaction tx(d.db);
        d.db.exec("INSERT INTO t(n) VALUES (1)");
        // This exec has to block until the transaction on the main thread ends, so writes from
        // other threads cannot land inside it.
        other = std::thread([&] {
            d.db.exec("INSERT INTO t(n) VALUES (2)");
            inserted = true;
        });
        // Fifty milliseconds is the window in which an unblocked insert would already have set the
        // flag.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(inserted) << "the other thread must not write inside this transaction";
        // Rolled back: only the other thread's row remains.
    }
    // The join comes after the scope closes; joining inside it would wait on a thread that is
    // itself waiting for the transaction to end.
    other.join();
    // Only "2" remains: the main thread's row went with the uncommitted transaction, and the other
    // thread's insert ran afterwards.
    EXPECT_EQ(d.db.scalar("SELECT group_concat(n) FROM t").toText(), "2");
}

TEST(Database, ParameterCountMustMatch) {
    Db d;
    EXPECT_THROW(d.db.execute("INSERT INTO t(n) VALUES (?)", {}), DatabaseError);
    // Too few and too many parameters both throw, and the count check below shows neither call
    // inserted a row.
    EXPECT_THROW(d.db.execute("INSERT INTO t(n) VALUES (?)", {1, 2}), DatabaseError);
    EXPECT_EQ(d.count(), 0);
}

TEST(Database, QuotedIdentifiersCannotBreakOut) {
    Db d;
    EXPECT_EQ(quoteIdentifier("t"), "\"t\"");
    // An embedded double quote is doubled inside the surrounding quotes.
    EXPECT_EQ(quoteIdentifier("a\"b"), "\"a\"\"b\"");
    // The whole text becomes one quoted table name that does not exist, so the query fails instead
    // of running the DROP, and the count below shows t is still there.
    EXPECT_THROW(d.db.query("SELECT * FROM " + quoteIdentifier("t\"; DROP TABLE t; --")), DatabaseError);
    EXPECT_EQ(d.count(), 0);
}

}  // namespace
}  // namespace tavlo::test
