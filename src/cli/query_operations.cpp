// exec operations over the read queries: rows as objects keyed by column.

#include "cli/cli_context.h"
#include "cli/exec_dispatcher.h"
#include "store/queries.h"

namespace tavlo::cli {

namespace {

// A lookup that finds nothing answers JSON null rather than failing, so saleById and purchaseById
// report an unknown id as null.
Json rowOrNull(const std::optional<Row>& row) { return row ? toJson(*row) : Json(nullptr); }

}  // namespace

void registerQueryOperations(ExecDispatcher& d) {
    d.add("products", {"query?", "category?", "sortBy?", "limit?", "offset?"}, [](CliContext& c, const OpArgs& a) {
        // Defaults applied here are an empty search text and sorting by "name"; category, limit
        // and offset stay empty optionals when not given.
        ProductQuery q;
        q.query = a.optText("query").value_or("");
        q.category = a.optText("category");
        q.sortBy = a.optText("sortBy").value_or("name");
        q.limit = a.optInteger("limit");
        q.offset = a.optInteger("offset");
        // A Queries object is built afresh for each call over the context's database.
        return toJson(Queries(c.db).products(q));
    });
    d.add("customers", {"query?", "limit?", "offset?"}, [](CliContext& c, const OpArgs& a) {
        return toJson(Queries(c.db).customers(a.optText("query").value_or(""), a.optInteger("limit"),
                                              a.optInteger("offset")));
    });
    d.add("suppliers", {"query?", "limit?", "offset?"}, [](CliContext& c, const OpArgs& a) {
        return toJson(Queries(c.db).suppliers(a.optText("query").value_or(""), a.optInteger("limit"),
                                              a.optInteger("offset")));
    });
    d.add("sales", {"offset", "query"}, [](CliContext& c, const OpArgs& a) {
        // Unlike customers and suppliers, sales requires both offset and a string query, so an
        // empty search must be sent as "".
        return toJson(Queries(c.db).sales(a.integer("offset"), a.text("query")));
    });
    // The id must be an integer or a whole float, as read by integer().
    d.add("saleById", {"saleId"},
          [](CliContext& c, const OpArgs& a) { return rowOrNull(Queries(c.db).saleById(a.integer("saleId"))); });
    d.add("saleItems", {"saleId"},
          [](CliContext& c, const OpArgs& a) { return toJson(Queries(c.db).saleItems(a.integer("saleId"))); });
    // purchases, inventoryMovements, expenses and cashEntries take only an offset, with no limit
    // or search text.
    d.add("purchases", {"offset"},
          [](CliContext& c, const OpArgs& a) { return toJson(Queries(c.db).purchases(a.integer("offset"))); });
    d.add("purchaseById", {"purchaseId"}, [](CliContext& c, const OpArgs& a) {
        return rowOrNull(Queries(c.db).purchaseById(a.integer("purchaseId")));
    });
    d.add("purchaseItems", {"purchaseId"}, [](CliContext& c, const OpArgs& a) {
        return toJson(Queries(c.db).purchaseItems(a.integer("purchaseId")));
    });
    d.add("purchaseReturnableItems", {"purchaseId"}, [](CliContext& c, const OpArgs& a) {
        return toJson(Queries(c.db).purchaseReturnableItems(a.integer("purchaseId")));
    });
    d.add("customerSales", {"customerId", "unpaidOnly?"}, [](CliContext& c, const OpArgs& a) {
        // unpaidOnly defaults to false, so a missing or null flag passes false.
        return toJson(
            Queries(c.db).customerSales(a.integer("customerId"), a.optBoolean("unpaidOnly").value_or(false)));
    });
    d.add("customerLedger", {"customerId"}, [](CliContext& c, const OpArgs& a) {
        return toJson(Queries(c.db).customerLedger(a.integer("customerId")));
    });
    // The ledger operations take one required id and return the rows as Queries gives them.
    d.add("supplierLedger", {"supplierId"}, [](CliContext& c, const OpArgs& a) {
        return toJson(Queries(c.db).supplierLedger(a.integer("supplierId")));
    });
    d.add("inventoryMovements", {"offset"}, [](CliContext& c, const OpArgs& a) {
        return toJson(Queries(c.db).inventoryMovements(a.integer("offset")));
    });
    d.add("expenses", {"offset"},
          [](CliContext& c, const OpArgs& a) { return toJson(Queries(c.db).expenses(a.integer("offset"))); });
    d.add("cashEntries", {"offset"},
          [](CliContext& c, const OpArgs& a) { return toJson(Queries(c.db).cashEntries(a.integer("offset"))); });
    // These take no arguments, and the OpArgs is ignored.
    d.add("cashClosings", {}, [](CliContext& c, const OpArgs&) { return toJson(Queries(c.db).cashClosings()); });
    d.add("auditLogs", {}, [](CliContext& c, const OpArgs&) { return toJson(Queries(c.db).auditLogs()); });
}

}  // namespace tavlo::cli
