// Pieces shared by the read queries: the search pattern, the read snapshot
// and the JSON form of product listings.

#include "store/app_database.h"
#include "store/database.h"
#include "store/queries.h"
#include "store/text_match.h"
#include "text/utf8.h"

namespace tavlo {

std::optional<std::string> Queries::searchPattern(const std::string& text) {
    if (trimWhiteSpace(text).empty()) return std::nullopt;
    // The text is used as typed (untrimmed) between the two wildcards.
    return "%" + text + "%";
}

std::optional<Queries::SearchCondition> Queries::searchCondition(const std::string& text,
                                                                std::initializer_list<const char*> columns) {
    const auto pattern = searchPattern(text);
    if (!pattern) return std::nullopt;
    SearchCondition c;
    if (plainLikeText(text)) {
        c.sql = "tavlo_contains(?";
        for (const char* column : columns) c.sql += std::string(", ") + column;
        c.sql += ")";
        c.params.emplace_back(text);
        return c;
    }
    c.sql = "(";
    for (const char* column : columns) {
        if (!c.params.empty()) c.sql += " OR ";
        c.sql += std::string(column) + " LIKE ?";
        c.params.emplace_back(*pattern);
    }
    c.sql += ")";
    return c;
}

Rows Queries::newestFirstPage(const char* table, const char* where, const char* timeColumn, std::int64_t limit,
                              std::int64_t offset) {
    // These tables have no index on their time: SQLite sorts every row to
    // find a page. The sort carries only the time and the id of each row,
    // and the page's rows are read by id afterwards; sorting the whole rows
    // costs about ten times as much on a journal of a million rows.
    const std::string order = std::string(" ORDER BY ") + timeColumn + " DESC, id DESC";
    const std::string sql = std::string("SELECT * FROM ") + table + " WHERE id IN (SELECT id FROM " + table +
                            (*where ? std::string(" WHERE ") + where : std::string()) + order +
                            " LIMIT ? OFFSET ?)" + order;
    return store_.database().query(sql, {limit, offset});
}

ReadSnapshot::ReadSnapshot(Database& db) : db_(db), lock_(db.mutex()) {
    // In autocommit mode no transaction is open on the connection: open a
    // read transaction so that every statement sees the same state. Inside a
    // caller's transaction its own state is already stable.
    if (sqlite3_get_autocommit(db_.handle()) != 0) {
        db_.exec("BEGIN DEFERRED");
        began_ = true;
    }
}

ReadSnapshot::~ReadSnapshot() {
    if (!began_) return;
    try {
        db_.exec("COMMIT");
    } catch (...) {
        try {
            db_.exec("ROLLBACK");
        } catch (...) {
            // Nothing was written; SQLite ends the read transaction itself.
        }
    }
}

Json toJson(const ProductListing& listing) {
    Json o = toJson(listing.product);
    o["price_lots"] = toJson(listing.priceLots);
    return o;
}

Json toJson(const std::vector<ProductListing>& listings) {
    Json a = Json::array();
    for (const auto& l : listings) a.push_back(toJson(l));
    return a;
}

}  // namespace tavlo
