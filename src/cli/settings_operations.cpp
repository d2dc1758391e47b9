// exec operations over settings, lookups, warehouses and preferences.

#include "cli/cli_context.h"
#include "cli/exec_dispatcher.h"

namespace tavlo::cli {

void registerSettingsOperations(ExecDispatcher& d) {
    d.add("setting", {"key"}, [](CliContext& c, const OpArgs& a) { return Json(c.db.setting(a.text("key"))); });
    d.add("categories", {}, [](CliContext& c, const OpArgs&) { return toJson(c.db.categories()); });
    d.add("units", {}, [](CliContext& c, const OpArgs&) { return toJson(c.db.units()); });
    d.add("warehouses", {}, [](CliContext& c, const OpArgs&) { return toJson(c.db.warehouses()); });
    d.add("activeWarehouseId", {}, [](CliContext& c, const OpArgs&) { return Json(c.db.activeWarehouseId()); });
    d.add("preferences", {}, [](CliContext& c, const OpArgs&) {
        const auto& p = c.preferences();
        return Json{{"currency", p.currency}, {"language", p.language}, {"lbpPerUsd", p.lbpPerUsd}};
    });
}

}  // namespace tavlo::cli
