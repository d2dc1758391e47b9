// exec operations over products, customers and suppliers.

#include "cli/cli_context.h"
#include "cli/exec_dispatcher.h"

namespace tavlo::cli {

namespace {
// Returns the named argument only when it is a JSON object. Anything else fails the request with
// ArgumentError before the business service is called.
const Json& objectArg(const OpArgs& a, const std::string& key) {
    const Json& v = a.raw(key);
    if (!v.is_object()) throw ArgumentError("argument " + key + " must be an object");
    return v;
}
}  // namespace

void registerCatalogueOperations(ExecDispatcher& d) {
    d.add("saveProduct", {"values", "userId", "productId?"}, [](CliContext& c, const OpArgs& a) {
        // productId is optional, so saveProduct gets an empty value when it is left out. Whatever
        // saveProduct returns is wrapped as the JSON answer.
        return Json(c.business.saveProduct(objectArg(a, "values"), a.optInteger("userId"), a.optInteger("productId")));
    });
    d.add("archiveProduct", {"productId", "userId"}, [](CliContext& c, const OpArgs& a) {
        c.business.archiveProduct(a.integer("productId"), a.optInteger("userId"));
        return Json(nullptr);
    });
    d.add("saveParty", {"values", "type", "userId", "id?"}, [](CliContext& c, const OpArgs& a) {
        return Json(
            c.business.saveParty(objectArg(a, "values"), a.text("type"), a.optInteger("userId"), a.optInteger("id")));
    });
    d.add("archiveParty", {"id", "type", "userId"}, [](CliContext& c, const OpArgs& a) {
        c.business.archiveParty(a.integer("id"), a.text("type"), a.optInteger("userId"));
        return Json(nullptr);
    });
    // One product as stored, with all its price lots in consumption order.
    d.add("productById", {"productId"}, [](CliContext& c, const OpArgs& a) {
        Database& db = c.db.database();
        const auto row = db.queryRow("SELECT * FROM products WHERE id = ?", {a.integer("productId")});
        // A product id that matches no row answers null, not an error, and the lots query then
        // never runs. The lots are looked up by the id taken from the fetched row.
        if (!row) return Json(nullptr);
        Json out = toJson(*row);
        out["lots"] = toJson(db.query("SELECT * FROM product_price_lots WHERE product_id = ? ORDER BY id", {(*row)["id"]}));
        return out;
    });
    // One customer or supplier as stored.
    d.add("partyById", {"id", "type"}, [](CliContext& c, const OpArgs& a) {
        const std::string type = a.text("type");
        // type is checked against exactly two names before it is joined into the SQL text, so only
        // the table names customers or suppliers can reach the query. The id itself is bound as a
        // parameter.
        if (type != "customer" && type != "supplier") throw ArgumentError("type must be customer or supplier");
        const auto row = c.db.database().queryRow(
            std::string("SELECT * FROM ") + (type == "customer" ? "customers" : "suppliers") + " WHERE id = ?",
            {a.integer("id")});
        // An id with no row answers null rather than an error.
        return row ? toJson(*row) : Json(nullptr);
    });
}

}  // namespace tavlo::cli
