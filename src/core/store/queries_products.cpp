// The product list with its price tiers.

#include <unordered_map>

#include "store/app_database.h"
#include "store/queries.h"

namespace tavlo {

namespace {

// The ORDER BY text of a sort key; the key itself never reaches SQL. The id
// breaks ties so that pages neither repeat nor skip rows.
const char* productOrder(const std::string& sortBy) {
    if (sortBy == "price") return " ORDER BY sale_price DESC, id";
    if (sortBy == "stock") return " ORDER BY quantity, id";
    if (sortBy == "newest") return " ORDER BY id DESC";
    return " ORDER BY name, id";
}

// The open lots of the given products, grouped by price pair, in product
// order and within a product oldest price first. The ids travel as one JSON
// array parameter, so any number of products takes one statement and one
// bound value.
const char* const kPriceLotsSql =
    "SELECT product_id, retail_price, wholesale_price, SUM(quantity_remaining) AS quantity_remaining "
    "FROM product_price_lots "
    "WHERE quantity_remaining > 0.000001 AND product_id IN (SELECT value FROM json_each(?)) "
    "GROUP BY product_id, retail_price, wholesale_price "
    "ORDER BY product_id, MIN(id)";

}  // namespace

std::vector<ProductListing> Queries::products(const ProductQuery& q) {
    Database& db = store_.database();
    ReadSnapshot snapshot(db);

    std::string sql = "SELECT * FROM products WHERE active = 1 AND warehouse_id = ?";
    std::vector<Value> params{store_.activeWarehouseId()};
    if (const auto pattern = searchPattern(q.query)) {
        sql += " AND (name LIKE ? OR barcode LIKE ? OR category LIKE ?)";
        params.insert(params.end(), {*pattern, *pattern, *pattern});
    }
    if (q.category && !q.category->empty()) {
        sql += " AND category = ?";
        params.emplace_back(*q.category);
    }
    sql += productOrder(q.sortBy);
    if (q.limit || q.offset) {
        sql += " LIMIT ? OFFSET ?";
        params.emplace_back(q.limit ? *q.limit : -1);  // a negative limit means no limit
        params.emplace_back(q.offset ? *q.offset : 0);
    }

    Rows rows = db.query(sql, params);
    std::vector<ProductListing> out;
    if (rows.empty()) return out;

    out.reserve(rows.size());
    std::unordered_map<std::int64_t, std::size_t> indexOf;
    indexOf.reserve(rows.size());
    std::string ids = "[";
    for (auto& r : rows) {
        const std::int64_t id = r["id"].toInt();
        if (ids.size() > 1) ids += ',';
        ids += std::to_string(id);
        indexOf.emplace(id, out.size());
        out.push_back(ProductListing{std::move(r), {}});
    }
    ids += ']';

    Statement lots(db, kPriceLotsSql);
    lots.bind(1, ids);
    while (lots.step()) {
        Row lot = lots.row();
        const auto it = indexOf.find(lot.at(0).toInt());
        if (it != indexOf.end()) out[it->second].priceLots.push_back(std::move(lot));
    }
    return out;
}

}  // namespace tavlo
