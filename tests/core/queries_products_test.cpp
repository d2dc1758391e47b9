// The product list: filters, warehouse, sort keys, pages and price tiers.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/queries_test_rows.h"
#include "store/queries.h"

namespace tavlo::test {
namespace {

// Collects the name column of each listing in the order the query returned them, so tests compare
// order as well as membership.
std::vector<std::string> names(const std::vector<ProductListing>& list) {
    std::vector<std::string> out;
    for (const auto& l : list) out.push_back(l.product["name"].toText());
    return out;
}

// Product queries built field by field.
ProductQuery search(const std::string& text, std::optional<std::string> category = std::nullopt) {
    ProductQuery q;
    q.query = text;
    q.category = std::move(category);
    return q;
}
// A query that sets only the sort key; every other field keeps its default.
ProductQuery sorted(const std::string& key) {
    ProductQuery q;
    q.sortBy = key;
    return q;
}
// A query that sets only paging; either side may be left empty so limit and offset can be tested
// apart.
ProductQuery page(std::optional<std::int64_t> limit, std::optional<std::int64_t> offset) {
    ProductQuery q;
    q.limit = limit;
    q.offset = offset;
    return q;
}

// The base constructor runs before the queries member is built, so each test starts on a store
// already emptied of products and lots.
struct Products : QueryFixture {
    Queries queries{store};
    std::vector<std::string> find(ProductQuery q) { return names(queries.products(q)); }
};

TEST(ProductsQuery, SearchMatchesNameBarcodeOrCategoryOfActiveProductsInTheActiveWarehouse) {
    Products f;
    f.product("قلم رصاص");
    f.product("دفتر", {{"barcode", "قلم-77"}});
    f.product("ممحاة", {{"category", "أدوات قلم"}});
    f.product("مسطرة");
    f.product("قلم قديم", {{"active", 0}});
    f.product("قلم المستودع الثاني", {{"warehouse_id", 2}});
    f.product("PEN blue", {{"category", "Office"}});

    // With no warehouse setting, the inactive product and the one in warehouse 2 drop out; دفتر is
    // found only by its barcode and ممحاة only by its category, and the three come back in name
    // order.
    EXPECT_EQ(f.find(search("قلم")), (std::vector<std::string>{"دفتر", "قلم رصاص", "ممحاة"}));
    // LIKE ignores letter case for Latin letters.
    EXPECT_EQ(f.find(search("pen")), (std::vector<std::string>{"PEN blue"}));
    EXPECT_EQ(f.find(search("office")), (std::vector<std::string>{"PEN blue"}));
    // A blank search text adds no condition.
    EXPECT_EQ(f.find(search("  \t")).size(), 5u);
    // The text is a value, never SQL.
    EXPECT_TRUE(f.find(search("' OR 1=1 --")).empty());
    // Quote and percent signs are matched as literal text, so this pattern closes nothing and
    // finds no name.
    EXPECT_TRUE(f.find(search("x%' OR name LIKE '%")).empty());

    // Switching the setting moves the list to warehouse 2, where only one product lives.
    f.store.setSetting("active_warehouse_id", "2");
    EXPECT_EQ(f.find({}), (std::vector<std::string>{"قلم المستودع الثاني"}));
    f.store.setSetting("active_warehouse_id", "two");  // not an integer: the main warehouse
    EXPECT_EQ(f.find({}).size(), 5u);
}

TEST(ProductsQuery, CategoryIsAnExactFilterAndAnEmptyOneIsNone) {
    Products f;
    f.product("أ", {{"category", "قرطاسية"}});
    f.product("ب", {{"category", "قرطاسية فاخرة"}});
    f.product("ج", {{"category", "عام"}});
    // Only the exact category matches; the longer category that starts with the same word is left
    // out.
    EXPECT_EQ(f.find(search("", "قرطاسية")), (std::vector<std::string>{"أ"}));
    EXPECT_EQ(f.find(search("", "")).size(), 3u);
    // Text and category combine: the text matches both categories through their shared word, and
    // the exact category keeps only ب.
    EXPECT_EQ(f.find(search("قرطاسية", "قرطاسية فاخرة")), (std::vector<std::string>{"ب"}));
}

TEST(ProductsQuery, SortKeysChooseFixedOrdersAndUnknownKeysSortByName) {
    Products f;
    f.product("ج", {{"sale_price", 5.0}, {"quantity", 1.0}});
    f.product("أ", {{"sale_price", 9.0}, {"quantity", 7.0}});
    f.product("ب", {{"sale_price", 1.0}, {"quantity", -2.0}});
    struct Case {
        std::string sortBy;
        std::vector<std::string> expected;
    };
    // Traced: price sorts highest first (9, 5, 1); stock sorts lowest first (-2, 1, 7); all
    // products share one created_at, so newest falls to id, highest first (3, 2, 1); unknown or
    // empty keys fall back to name.
    const Case cases[] = {
        {"name", {"أ", "ب", "ج"}},
        {"price", {"أ", "ج", "ب"}},
        {"stock", {"ب", "ج", "أ"}},
        {"newest", {"ب", "أ", "ج"}},
        {"sale_price DESC; DROP TABLE products", {"أ", "ب", "ج"}},
        {"", {"أ", "ب", "ج"}},
    };
    // The sort key is streamed into each failure so the failing case is named.
    for (const auto& c : cases) EXPECT_EQ(f.find(sorted(c.sortBy)), c.expected) << c.sortBy;
}

TEST(ProductsQuery, PagesByLimitAndOffsetWithoutRepeatsAmongEqualNames) {
    Products f;
    // Odd i gives three products (ids 2, 4, 6) one shared name, so pages only stay disjoint if
    // ties are broken by something besides name.
    for (int i = 0; i < 7; ++i) f.product(i % 2 ? "نفس الاسم" : "اسم " + std::to_string(i));
    std::vector<std::int64_t> seen;
    // Offsets 0, 3 and 6 with limit 3 read 3, 3 and 1 rows; the sorted ids must be exactly 1 to 7,
    // so no row repeats or goes missing across pages.
    for (std::int64_t offset = 0; offset < 8; offset += 3)
        for (const auto& l : f.queries.products(page(3, offset))) seen.push_back(l.product["id"].toInt());
    std::vector<std::int64_t> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(f.find(page(std::nullopt, 5)).size(), 2u);  // an offset alone skips without limiting
    EXPECT_EQ(f.find(page(2, std::nullopt)).size(), 2u);
    EXPECT_TRUE(f.find(search("لا يوجد")).empty());
}

TEST(ProductsQuery, PriceTiersGroupOpenLotsByPricesOldestFirst) {
    Products f;
    const auto pen = f.product("قلم");
    f.lot(pen, 4, 3, 0);       // sold out: absent
    f.lot(pen, 5, 4, 2);
    f.lot(pen, 5, 4, 3.5);     // same prices: added to the first tier
    f.lot(pen, 6, 5, 1);
    f.lot(pen, 5, 4.5, 1);     // same retail, other wholesale: a tier of its own
    f.lot(pen, 7, 6, 0.0000005);  // below the tolerance: empty
    const auto bare = f.product("دفتر");
    const auto other = f.product("ممحاة");
    f.lot(other, 2, 1, 10);

    const auto list = f.queries.products();
    ASSERT_EQ(list.size(), 3u);
    const auto& tiers = list[1].priceLots;  // "قلم" sorts after "دفتر"
    ASSERT_EQ(list[1].product["id"].toInt(), pen);
    ASSERT_EQ(tiers.size(), 3u);
    // Traced: the 5/4 lots hold 2 + 3.5 = 5.5, the 6/5 lot holds 1, the 5/4.5 lot holds 1, and
    // tiers come in the order of their oldest lot's id.
    EXPECT_EQ(tiers[0]["retail_price"].toDouble(), 5);
    EXPECT_EQ(tiers[0]["wholesale_price"].toDouble(), 4);
    EXPECT_DOUBLE_EQ(tiers[0]["quantity_remaining"].toDouble(), 5.5);
    EXPECT_EQ(tiers[1]["retail_price"].toDouble(), 6);
    EXPECT_EQ(tiers[2]["wholesale_price"].toDouble(), 4.5);
    EXPECT_EQ(tiers[0]["product_id"].toInt(), pen);
    // A tier row carries exactly these four columns in this order.
    EXPECT_EQ(tiers[0].columns(),
              (std::vector<std::string>{"product_id", "retail_price", "wholesale_price", "quantity_remaining"}));

    EXPECT_EQ(list[0].product["id"].toInt(), bare);
    // A product with no lots is still listed, with an empty tier list.
    EXPECT_TRUE(list[0].priceLots.empty());
    ASSERT_EQ(list[2].priceLots.size(), 1u);
    EXPECT_EQ(list[2].priceLots[0]["quantity_remaining"].toDouble(), 10);

    // A tier keeps the place of its oldest open lot even when a newer lot
    // brings the same prices back.
    const auto mixed = f.product("مسطرة");
    f.lot(mixed, 5, 0, 1);
    f.lot(mixed, 6, 0, 1);
    // Lots 5, 6, 5: the third joins the first tier (1 + 2 = 3), which stays ahead of the 6 tier.
    f.lot(mixed, 5, 0, 2);
    const auto tiers2 = f.queries.products(search("مسطرة"))[0].priceLots;
    ASSERT_EQ(tiers2.size(), 2u);
    EXPECT_EQ(tiers2[0]["retail_price"].toDouble(), 5);
    EXPECT_EQ(tiers2[0]["quantity_remaining"].toDouble(), 3);
    EXPECT_EQ(tiers2[1]["retail_price"].toDouble(), 6);
}

TEST(ProductsQuery, TiersOfAPageAreThoseOfItsProductsOnly) {
    Products f;
    const auto a = f.product("أ");
    const auto b = f.product("ب");
    f.lot(a, 1, 0, 1);
    f.lot(b, 2, 0, 1);
    // Limit 1 at offset 1 is ب alone; its tiers must not include the lot of أ from the page
    // before.
    const auto second = f.queries.products(page(1, 1));
    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(second[0].priceLots.size(), 1u);
    EXPECT_EQ(second[0].priceLots[0]["product_id"].toInt(), b);
}

TEST(ProductsQuery, TheTiersOfEveryProductAreReadWhateverTheParameterLimit) {
    Products f;
    inTransaction(f.db(), [&](Transaction&) {
        // One transaction holds the 600 inserts; the four-digit suffixes make name order equal
        // insert order, so listing i has retail price 1 + i.
        for (int i = 0; i < 300; ++i) f.lot(f.product("صنف " + std::to_string(1000 + i)), 1 + i, 0, 2);
    });
    // A connection that takes at most 50 bound values per statement: the
    // tiers of 300 products still come in one read.
    sqlite3_limit(f.db().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 50);
    const auto list = f.queries.products();
    ASSERT_EQ(list.size(), 300u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        ASSERT_EQ(list[i].priceLots.size(), 1u) << i;
        EXPECT_EQ(list[i].priceLots[0]["product_id"], list[i].product["id"]);
        EXPECT_EQ(list[i].priceLots[0]["retail_price"].toDouble(), 1.0 + static_cast<double>(i));
    }
}

TEST(ProductsQuery, JsonFormAddsPriceLotsAfterTheColumns) {
    Products f;
    const auto id = f.product("قلم", {{"sale_price", 5.0}});
    f.lot(id, 5, 0, 3);
    const Json j = toJson(f.queries.products());
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["name"], "قلم");
    // The listing's columns come first, starting with id, and price_lots is the last key.
    EXPECT_EQ(j[0].items().begin().key(), "id");
    EXPECT_EQ((--j[0].end()).key(), "price_lots");
    // product_id is 1 because the fixture resets the products sequence; prices print as doubles
    // with a trailing .0.
    EXPECT_EQ(compactJson(j[0]["price_lots"]),
              R"([{"product_id":1,"retail_price":5.0,"wholesale_price":0.0,"quantity_remaining":3.0}])");
}

}  // namespace
}  // namespace tavlo::test
