// The product list with its price tiers.

#include <algorithm>
#include <unordered_map>

#include "store/app_database.h"
#include "store/queries.h"

namespace tavlo {

namespace {

// The ORDER BY text of a sort key; the key itself never reaches SQL. The id
// breaks ties so that pages neither repeat nor skip rows.
//
// By name, a short page of the unfiltered list walks idx_products_name and
// stops after the page. A search, or the whole list, reads the table in
// storage order and sorts what it keeps ("+name" keeps the planner off the
// name index): walking the index would fetch every row out of order, which
// on 50,000 products is several times slower than one pass and a sort.
const char* productOrder(const std::string& sortBy, bool wholeTable) {
    if (sortBy == "price") return " ORDER BY sale_price DESC, id";
    if (sortBy == "stock") return " ORDER BY quantity, id";
    if (sortBy == "newest") return " ORDER BY id DESC";
    return wholeTable ? " ORDER BY +name, id" : " ORDER BY name, id";
}

// The open lots of the given products, oldest first within each product,
// through idx_price_lots_product. The ids travel as one JSON array parameter,
// so any number of products takes one statement and one bound value.
const char* const kPriceLotsSql =
    "SELECT product_id, retail_price, wholesale_price, quantity_remaining FROM product_price_lots "
    "WHERE product_id IN (SELECT value FROM json_each(?)) AND quantity_remaining > 0.000001 "
    "ORDER BY product_id, id";

}  // namespace

std::vector<ProductListing> Queries::products(const ProductQuery& q) {
    Database& db = store_.database();
    ReadSnapshot snapshot(db);

    std::string sql = "SELECT * FROM products WHERE active = 1 AND warehouse_id = ?";
    std::vector<Value> params{store_.activeWarehouseId()};
    const auto search = searchCondition(q.query, {"name", "barcode", "category"});
    const bool searched = search.has_value();
    if (search) {
        sql += " AND " + search->sql;
        params.insert(params.end(), search->params.begin(), search->params.end());
    }
    if (q.category && !q.category->empty()) {
        sql += " AND category = ?";
        params.emplace_back(*q.category);
    }
    const bool paged = q.limit && *q.limit >= 0;
    sql += productOrder(q.sortBy, !paged || searched);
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

    // Lots with the same pair of prices make one tier, which keeps the place
    // of its oldest lot; the lots arrive oldest first, so a tier is placed
    // when its first lot is seen and later lots add their quantity to it.
    Statement lots(db, kPriceLotsSql);
    lots.bind(1, ids);
    const auto tierColumns = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"product_id", "retail_price", "wholesale_price", "quantity_remaining"});
    struct Tier {
        Value productId, retail, wholesale;
        double quantity;
    };
    std::int64_t current = 0;
    std::vector<Tier> tiers;
    auto flush = [&] {
        if (tiers.empty()) return;
        const auto it = indexOf.find(current);
        if (it != indexOf.end())
            for (auto& t : tiers)
                out[it->second].priceLots.emplace_back(
                    tierColumns, std::vector<Value>{std::move(t.productId), std::move(t.retail), std::move(t.wholesale),
                                                    t.quantity});
        tiers.clear();
    };
    while (lots.step()) {
        const std::int64_t productId = lots.column(0).toInt();
        if (productId != current) {
            flush();
            current = productId;
        }
        Value retail = lots.column(1);
        Value wholesale = lots.column(2);
        const double quantity = lots.column(3).toDouble();
        auto same = std::find_if(tiers.begin(), tiers.end(),
                                 [&](const Tier& t) { return t.retail == retail && t.wholesale == wholesale; });
        if (same != tiers.end())
            same->quantity += quantity;
        else
            tiers.push_back({lots.column(0), std::move(retail), std::move(wholesale), quantity});
    }
    flush();
    return out;
}

}  // namespace tavlo
