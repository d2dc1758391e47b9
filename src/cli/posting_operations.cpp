// exec operations over sales and purchases.

#include "cli/cli_context.h"
#include "cli/exec_dispatcher.h"

namespace tavlo::cli {

namespace {
const Json& listArg(const OpArgs& a, const std::string& key) {
    const Json& v = a.raw(key);
    if (!v.is_array()) throw ArgumentError("argument " + key + " must be a list");
    return v;
}
}  // namespace

void registerPostingOperations(ExecDispatcher& d) {
    d.add("saveSale",
          {"customerId", "customerName", "items", "paymentMethod", "priceMode", "paid", "userId", "dueDate?", "saleId?"},
          [](CliContext& c, const OpArgs& a) {
              return c.business.saveSale(a.optInteger("customerId"), a.text("customerName"), listArg(a, "items"),
                                         a.text("paymentMethod"), a.text("priceMode"), a.number("paid"),
                                         a.optInteger("userId"), a.optText("dueDate"), a.optInteger("saleId"));
          });
    d.add("deleteSale", {"saleId", "userId"}, [](CliContext& c, const OpArgs& a) {
        c.business.deleteSale(a.integer("saleId"), a.optInteger("userId"));
        return Json(nullptr);
    });
    d.add("createPurchase", {"supplierId", "items", "paid", "userId", "dueDate?", "purchaseId?"},
          [](CliContext& c, const OpArgs& a) {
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
