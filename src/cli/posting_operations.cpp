// exec operations over sales and purchases.

#include "cli/cli_context.h"
#include "cli/exec_dispatcher.h"

namespace tavlo::cli {

namespace {
// Only checks that the value is an array; its elements are left to the business call. The returned
// reference points into the request's args.
const Json& listArg(const OpArgs& a, const std::string& key) {
    const Json& v = a.raw(key);
    if (!v.is_array()) throw ArgumentError("argument " + key + " must be a list");
    return v;
}
}  // namespace

void registerPostingOperations(ExecDispatcher& d) {
    // Each lambda converts the request args and hands them to the business layer, and the call's
    // result becomes the JSON answer. A missing or null optional key becomes an empty optional,
    // not a default value.
    d.add("saveSale",
          {"customerId", "customerName", "items", "paymentMethod", "priceMode", "paid", "userId", "dueDate?", "saleId?"},
          [](CliContext& c, const OpArgs& a) {
              // C++ leaves the order of argument evaluation unspecified, so when several args are
              // bad, which ArgumentError is reported is not fixed.
              return c.business.saveSale(a.optInteger("customerId"), a.text("customerName"), listArg(a, "items"),
                                         a.text("paymentMethod"), a.text("priceMode"), a.number("paid"),
                                         a.optInteger("userId"), a.optText("dueDate"), a.optInteger("saleId"));
          });
    d.add("deleteSale", {"saleId", "userId"}, [](CliContext& c, const OpArgs& a) {
        c.business.deleteSale(a.integer("saleId"), a.optInteger("userId"));
        // Operations whose business call returns nothing answer JSON null.
        return Json(nullptr);
    });
    d.add("createPurchase", {"supplierId", "items", "paid", "userId", "dueDate?", "purchaseId?"},
          [](CliContext& c, const OpArgs& a) {
              // supplierId is required here, unlike customerId in saveSale, which is read as
              // optional.
              return c.business.createPurchase(a.integer("supplierId"), listArg(a, "items"), a.number("paid"),
                                               a.optInteger("userId"), a.optText("dueDate"),
                                               a.optInteger("purchaseId"));
          });
    d.add("deletePurchase", {"purchaseId", "userId"}, [](CliContext& c, const OpArgs& a) {
        c.business.deletePurchase(a.integer("purchaseId"), a.optInteger("userId"));
        return Json(nullptr);
    });
}

}  // namespace tavlo::cli

namespace tavlo::cli {

namespace {
// Every element must be a JSON integer. A float such as 3.0 is refused here although integer()
// would accept it, and an empty array gives an empty list.
std::vector<std::int64_t> idList(const OpArgs& a, const std::string& key) {
    const Json& v = a.raw(key);
    if (!v.is_array()) throw ArgumentError("argument " + key + " must be a list of ids");
    std::vector<std::int64_t> ids;
    for (const auto& e : v) {
        if (!e.is_number_integer()) throw ArgumentError("argument " + key + " must be a list of ids");
        ids.push_back(e.get<std::int64_t>());
    }
    return ids;
}
}  // namespace

void registerAccountOperations(ExecDispatcher& d) {
    d.add("returnSale", {"items", "saleId", "userId", "refund"}, [](CliContext& c, const OpArgs& a) {
        // items is passed on as raw JSON of any type, without the listArg check that saveSale
        // uses.
        return c.business.returnSale(a.raw("items"), a.integer("saleId"), a.optInteger("userId"), a.number("refund"));
    });
    d.add("returnPurchase", {"items", "note", "purchaseId", "userId", "refund"}, [](CliContext& c, const OpArgs& a) {
        // A missing or null note becomes the empty string; a note of any other non-string type
        // still throws.
        return c.business.returnPurchase(a.raw("items"), a.optText("note").value_or(""), a.integer("purchaseId"),
                                         a.optInteger("userId"), a.number("refund"));
    });
    d.add("customerPayment", {"customerId", "saleIds", "userId", "amount"}, [](CliContext& c, const OpArgs& a) {
        // Absent, null and empty saleIds all reach customerPayment as an empty vector.
        c.business.customerPayment(a.integer("customerId"), a.has("saleIds") ? idList(a, "saleIds") : std::vector<std::int64_t>{},
                                   a.optInteger("userId"), a.number("amount"));
        return Json(nullptr);
    });
    d.add("supplierPayment", {"supplierId", "userId", "amount"}, [](CliContext& c, const OpArgs& a) {
        c.business.supplierPayment(a.integer("supplierId"), a.optInteger("userId"), a.number("amount"));
        return Json(nullptr);
    });
    d.add("customerManualMovement", {"customerId", "debit", "note", "userId", "amount"},
          [](CliContext& c, const OpArgs& a) {
              // debit must be a real JSON boolean; 1 or "true" is refused by boolean().
              c.business.customerManualMovement(a.integer("customerId"), a.boolean("debit"),
                                                a.optText("note").value_or(""), a.optInteger("userId"),
                                                a.number("amount"));
              return Json(nullptr);
          });
    d.add("supplierManualMovement", {"supplierId", "credit", "note", "userId", "amount"},
          [](CliContext& c, const OpArgs& a) {
              c.business.supplierManualMovement(a.integer("supplierId"), a.boolean("credit"),
                                                a.optText("note").value_or(""), a.optInteger("userId"),
                                                a.number("amount"));
              return Json(nullptr);
          });
    d.add("addExpense", {"category", "expenseDate", "note", "userId", "amount"}, [](CliContext& c, const OpArgs& a) {
        c.business.addExpense(a.text("category"), a.text("expenseDate"), a.optText("note").value_or(""),
                              a.optInteger("userId"), a.number("amount"));
        return Json(nullptr);
    });
    d.add("editExpense", {"expenseId", "category", "expenseDate", "note", "userId", "amount"},
          [](CliContext& c, const OpArgs& a) {
              // The business call takes category and date before the id, though the id comes first
              // among the op's keys.
              c.business.editExpense(a.text("category"), a.text("expenseDate"), a.integer("expenseId"),
                                     a.optText("note").value_or(""), a.optInteger("userId"), a.number("amount"));
              return Json(nullptr);
          });
    d.add("cashAdjustment", {"description", "type", "userId", "amount"}, [](CliContext& c, const OpArgs& a) {
        // type is required text, while description falls back to the empty string.
        c.business.cashAdjustment(a.optText("description").value_or(""), a.text("type"), a.optInteger("userId"),
                                  a.number("amount"));
        return Json(nullptr);
    });
    d.add("closeCashbox", {"note", "userId", "counted"}, [](CliContext& c, const OpArgs& a) {
        return c.business.closeCashbox(a.optText("note").value_or(""), a.optInteger("userId"), a.number("counted"));
    });
    d.add("confirmStocktake", {"counts", "userId"}, [](CliContext& c, const OpArgs& a) {
        // The result of confirmStocktake is wrapped in Json rather than passed through toJson.
        return Json(c.business.confirmStocktake(a.raw("counts"), a.optInteger("userId")));
    });
}

}  // namespace tavlo::cli
