// Customers and suppliers lists.

#include "store/app_database.h"
#include "store/queries.h"

namespace tavlo {

// Builds one query for either party table: active rows, narrowed by a search over name and phone
// when the query has non-blank text, ordered by name with id breaking ties.
Rows Queries::parties(const char* table, const std::string& query, std::optional<std::int64_t> limit,
                      std::optional<std::int64_t> offset) {
    // table is one of the two fixed names below, never outside input.
    std::string sql = std::string("SELECT * FROM ") + table + " WHERE active = 1";
    std::vector<Value> params;
    if (const auto search = searchCondition(query, {"name", "phone"})) {
        sql += " AND " + search->sql;
        params = search->params;
    }
    sql += " ORDER BY name, id";
    // With only an offset, the limit is bound as -1, which SQLite takes as no limit; offset 40
    // alone returns every row from the 41st on.
    if (limit || offset) {
        sql += " LIMIT ? OFFSET ?";
        params.emplace_back(limit ? *limit : -1);
        params.emplace_back(offset ? *offset : 0);
    }
    return store_.database().query(sql, params);
}

Rows Queries::customers(const std::string& query, std::optional<std::int64_t> limit,
                        std::optional<std::int64_t> offset) {
    return parties("customers", query, limit, offset);
}

Rows Queries::suppliers(const std::string& query, std::optional<std::int64_t> limit,
                        std::optional<std::int64_t> offset) {
    return parties("suppliers", query, limit, offset);
}

}  // namespace tavlo
