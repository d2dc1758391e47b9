// The frame every posting runs in: one transaction, one timestamp, invoice
// numbers, references, audit records, and nothing left behind on failure.

#include <gtest/gtest.h>

#include "business/business_service.h"
#include "support/store_fixture.h"
#include "support/store_inspect.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

// A bare store with a business service over it. addSale inserts a sale directly with a chosen id
// and invoice number, and next asks the service for the next visible number inside a posting.
struct Frame : StoreFixture {
    SyncRepository sync;
    BusinessService service{store, sync, clock};

    void addSale(std::int64_t id, const std::string& number) {
        db().execute(
            "INSERT INTO sales(id, invoice_no, customer_name, total, paid, payment_method, created_at) "
            "VALUES (?, ?, 'عميل نقدي', 1, 1, 'نقدي', 't')",
            {id, number});
    }
    std::string next(const std::string& table) {
        // _nextVisibleNumber takes a transaction, so it is called through post, which supplies
        // one.
        return service.post([&](Posting& p) { return service._nextVisibleNumber(p.tx, table); });
    }
};

TEST(InvoiceNumbers, FollowTheHighestIdAndSkipTakenNumbers) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::int64_t, std::string>> sales;
        const char* expected;
    };
    // Each case gets a fresh store. The candidate is the highest sale id plus one, stepped past
    // numbers already taken: ids 1 and 2 with numbers 1 and 3 give candidate 3, which is taken, so
    // the result is 4. Numbers compare as text, so 03 does not block 3.
    const Case cases[] = {
        {"empty table", {}, "1"},
        {"highest id plus one", {{1, "1"}, {2, "2"}, {7, "7"}}, "8"},
        {"number follows the id, not the numbers", {{1, "1"}, {2, "40"}}, "3"},
        {"a number taken by another device is skipped", {{1, "1"}, {2, "3"}}, "4"},
        {"several taken in a row", {{1, "2"}, {2, "3"}, {3, "4"}, {4, "5"}}, "6"},
        {"taken numbers beyond the gap", {{1, "1"}, {2, "3"}, {3, "5"}}, "4"},
        {"a text number is compared as text", {{1, "1"}, {2, "03"}}, "3"},
    };
    for (const auto& c : cases) {
        Frame f;
        for (const auto& [id, number] : c.sales) f.addSale(id, number);
        EXPECT_EQ(f.next("sales"), c.expected) << c.what;
    }
}

TEST(InvoiceNumbers, DeletingTheNewestSaleFreesItsNumber) {
    Frame f;
    f.addSale(1, "1");
    f.addSale(2, "2");
    f.db().exec("DELETE FROM sales WHERE id = 2");
    // Only id 1 is left, so the candidate is 1 + 1 = 2, which is free again.
    EXPECT_EQ(f.next("sales"), "2");
}

TEST(InvoiceNumbers, SalesAndPurchasesCountApartAndOtherTablesAreRefused) {
    Frame f;
    f.addSale(5, "5");
    // Purchases count from their own table, so with no purchases the answer is 1, while sales go
    // on from id 5 to 6.
    EXPECT_EQ(f.next("purchases"), "1");
    EXPECT_EQ(f.next("sales"), "6");
    // Only the exact names sales and purchases are accepted; anything else, including a different
    // case or appended SQL, raises InvalidInputError.
    for (const char* bad : {"products", "sales; DROP TABLE sales", "Sales", ""}) {
        try {
            f.next(bad);
            ADD_FAILURE() << bad;
        } catch (const InvalidInputError& e) {
            EXPECT_STREQ(e.what(), "جدول ترقيم غير صالح");
        }
    }
}

TEST(PostingFrame, EveryRowOfAPostingCarriesTheSameTimestamp) {
    Frame f;
    const std::string expected = localIsoText(fixedTime());
    f.service.post([&](Posting& p) {
        // Time moves during the posting, yet every row must carry p.now, taken when the posting
        // began, so the three writes agree.
        f.clock.advance(std::chrono::seconds(3));  // time moves while the posting runs
        p.db.execute(
            "INSERT INTO cash_entries(type, category, amount, reference, created_at) VALUES ('قبض', 'إيداع يدوي', 5, "
            "'CASH-1', ?)",
            {p.now});
        f.service._audit(p.tx, 2, "cash_deposit", "cash_entry", p.db.lastInsertId(), "CASH-1", nullptr,
                         Json{{"amount", 5.0}}, p.now);
        f.service.sync().queueInTransaction(p.tx, 0, "cash_adjustment", "e", p.now, "event", Json::object());
    });
    EXPECT_EQ(f.db().scalar("SELECT created_at FROM cash_entries WHERE reference = 'CASH-1'").toText(), expected);
    const auto audit = f.db().query("SELECT * FROM audit_log")[0];
    EXPECT_EQ(audit["created_at"].toText(), expected);
    EXPECT_EQ(audit["user_id"].toInt(), 2);
    EXPECT_EQ(audit["action"].toText(), "cash_deposit");
    EXPECT_TRUE(audit["old_values"].isNull());
    // New values are stored as compact JSON with 5.0 kept as a real; with no old values the column
    // is null.
    EXPECT_EQ(audit["new_values"].toText(), R"({"amount":5.0})");
    EXPECT_EQ(f.db().scalar("SELECT created_at FROM sync_outbox").toText(), expected);
}

TEST(PostingFrame, AnErrorUndoesRowsAuditAndOutbox) {
    Frame f;
    const auto before = contentDump(f.db());
    // Each attempt changes products, adds an audit row and queues an outbox entry, then throws;
    // afterwards the store must match its earlier dump.
    const auto attempt = [&](auto thrower) {
        f.service.post([&](Posting& p) {
            p.db.exec("UPDATE products SET quantity = quantity - 1");
            f.service._audit(p.tx, std::nullopt, "create_sale", "sale", 1, "1", nullptr, Json::object(), p.now);
            f.service.sync().queueInTransaction(p.tx, 0, "sale", "e", p.now, "event", Json::object());
            thrower();
        });
    };
    EXPECT_THROW(attempt([] { throw InvalidStateError("الكمية غير متوفرة"); }), InvalidStateError);
    EXPECT_THROW(attempt([] { throw InvalidInputError("سطر غير صالح"); }), InvalidInputError);
    // The third error comes from the database itself: a sale with no invoice number is rejected
    // and surfaces as DatabaseError.
    EXPECT_THROW(attempt([&] { f.db().exec("INSERT INTO sales(invoice_no) VALUES (NULL)"); }), DatabaseError);
    EXPECT_EQ(contentDump(f.db()), before);
}

TEST(References, EpochReferencesNeverRepeatWithinAMillisecond) {
    Frame f;  // the clock stands still: every posting falls in one millisecond
    // Sale 1 exists so that each sale return row has a sale to point at.
    f.db().exec(
        "INSERT INTO sales(id, invoice_no, customer_name, total, paid, payment_method, created_at) "
        "VALUES (1, '1', 'x', 5, 5, 'نقدي', 't')");
    std::vector<std::string> numbers;
    for (int i = 0; i < 3; ++i) {
        numbers.push_back(f.service.post([&](Posting& p) {
            const std::string no = f.service.epochReference("R-");
            p.db.execute("INSERT INTO sale_returns(return_no, sale_id, total, created_at) VALUES (?, 1, 1, ?)",
                         {no, p.now});
            return no;
        }));
    }
    // With the clock standing still, each reference is one more than the last, so three postings
    // in the same millisecond still get distinct numbers.
    EXPECT_EQ(numbers[0], "R-1741944413589");
    EXPECT_EQ(numbers[1], "R-1741944413590");
    EXPECT_EQ(numbers[2], "R-1741944413591");
    // rowReference joins the prefix and the row id with nothing in between.
    EXPECT_EQ(BusinessService::rowReference("EXP-", 12), "EXP-12");
}

}  // namespace
}  // namespace tavlo::test
