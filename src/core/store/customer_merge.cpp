/*
 * Finds groups of active customers that share a name after trimming and lowercasing, and folds
 * each group into its smallest id. duplicateGroups reads every group in one grouped query, parsing
 * the comma-joined ids into a kept id and the others. mergeDuplicateCustomers then, per group,
 * moves the others' sales, returns and ledger rows to the kept id and deletes the others. It adds
 * one settlement row where the ledger sum misses the summed old balances. Finally it rewrites
 * every balance_after and the customer's balance from a running total.
 */
#include "store/customer_merge.h"

#include <cmath>
#include <string>
#include <vector>

#include "store/database.h"
#include "util/clock.h"

namespace tavlo {

namespace {
// Balance gaps at or below this size count as equal, so no settlement row is written for rounding
// noise.
constexpr double kTolerance = 0.000001;

// One duplicate group: keptId is the smallest id, otherIds holds every other id in the group, and
// desiredBalance is the sum of all their balances, with NULL counted as 0.
struct Group {
    std::int64_t keptId;
    std::vector<std::int64_t> otherIds;
    double desiredBalance;
};

std::vector<Group> duplicateGroups(Database& db) {
    std::vector<Group> groups;
    const auto rows = db.query(
        "SELECT MIN(id) AS kept_id, GROUP_CONCAT(id) AS ids, SUM(COALESCE(balance, 0)) AS desired "
        "FROM customers WHERE active = 1 GROUP BY lower(trim(name)) HAVING COUNT(*) > 1");
    for (const auto& r : rows) {
        Group g{r["kept_id"].toInt(), {}, r["desired"].toDouble()};
        const std::string ids = r["ids"].toText();
        std::size_t start = 0;
        // GROUP_CONCAT gives text such as "3,7,12"; with kept id 3 the loop yields otherIds {7,
        // 12}. Empty pieces are skipped.
        while (start <= ids.size()) {
            const std::size_t comma = ids.find(',', start);
            const std::string part = ids.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!part.empty()) {
                const std::int64_t id = std::stoll(part);
                if (id != g.keptId) g.otherIds.push_back(id);
            }
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        groups.push_back(std::move(g));
    }
    return groups;
}

}  // namespace

void mergeDuplicateCustomers(Database& db, Clock& clock) {
    for (const auto& g : duplicateGroups(db)) {
        if (g.otherIds.empty()) continue;
        const std::string now = clock.localNow();
        for (const std::int64_t other : g.otherIds) {
            for (const char* table : {"sales", "sale_returns", "customer_ledger"})
                db.execute(std::string("UPDATE ") + table + " SET customer_id = ? WHERE customer_id = ?",
                           {g.keptId, other});
        }
        for (const std::int64_t other : g.otherIds) db.execute("DELETE FROM customers WHERE id = ?", {other});

        // Read after the moves, so this sums the ledger rows of every former duplicate.
        const double ledgerSum =
            db.scalar("SELECT COALESCE(SUM(debit - credit), 0) FROM customer_ledger WHERE customer_id = ?", {g.keptId})
                .toDouble();
        // Example: desired 150 and ledger sum 120 give d = 30, written as a debit of 30; d = -30
        // would be a credit of 30.
        const double d = g.desiredBalance - ledgerSum;
        if (std::fabs(d) > kTolerance) {
            db.execute(
                "INSERT INTO customer_ledger(customer_id, entry_type, reference_type, debit, credit, balance_after, "
                "note, created_at) VALUES (?, 'تسوية دمج العملاء', 'manual', ?, ?, ?, "
                "'تسوية تلقائية بعد دمج السجلات المكررة', ?)",
                {g.keptId, d > 0 ? d : 0.0, d < 0 ? -d : 0.0, g.desiredBalance, now});
        }

        // Each balance_after is rewritten in created_at, id order, including the settlement row
        // just inserted. The final running total becomes the customer's balance.
        double running = 0;
        Statement update(db, "UPDATE customer_ledger SET balance_after = ? WHERE id = ?");
        for (const auto& row : db.query(
                 "SELECT id, debit, credit FROM customer_ledger WHERE customer_id = ? ORDER BY created_at, id",
                 {g.keptId})) {
            running += row["debit"].toDouble() - row["credit"].toDouble();
            // Reset clears the earlier row's bindings, so both values are bound again for every
            // row.
            update.reset();
            update.bind(1, running).bind(2, row["id"]);
            update.step();
        }
        db.execute("UPDATE customers SET balance = ?, updated_at = ? WHERE id = ?", {running, now, g.keptId});
    }
}

}  // namespace tavlo
