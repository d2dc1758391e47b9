// exec operations over settings, lookups, warehouses and preferences.

#include "cli/cli_context.h"
#include "cli/exec_dispatcher.h"

namespace tavlo::cli {

void registerSettingsOperations(ExecDispatcher& d) {
    d.add("setting", {"key"}, [](CliContext& c, const OpArgs& a) { return Json(c.db.setting(a.text("key"))); });
    d.add("setSetting", {"key", "value"}, [](CliContext& c, const OpArgs& a) {
        // The value must be a JSON string; numbers and booleans are refused, so callers send them
        // as text.
        c.db.setSetting(a.text("key"), a.text("value"));
        return Json(nullptr);
    });
    d.add("categories", {}, [](CliContext& c, const OpArgs&) { return toJson(c.db.categories()); });
    d.add("units", {}, [](CliContext& c, const OpArgs&) { return toJson(c.db.units()); });
    d.add("saveLookup", {"table", "nameAr", "id?"}, [](CliContext& c, const OpArgs& a) {
        // id is optional: the call gets an empty optional when it is absent or null, and its
        // returned value becomes the answer.
        return Json(c.db.saveLookup(a.text("table"), a.text("nameAr"), a.optInteger("id")));
    });
    d.add("archiveLookup", {"table", "id"}, [](CliContext& c, const OpArgs& a) {
        c.db.archiveLookup(a.text("table"), a.integer("id"));
        return Json(nullptr);
    });
    d.add("warehouses", {}, [](CliContext& c, const OpArgs&) { return toJson(c.db.warehouses()); });
    d.add("saveWarehouse", {"name"},
          [](CliContext& c, const OpArgs& a) { return Json(c.db.saveWarehouse(a.text("name"))); });
    // Takes no arguments; the result of activeWarehouseId is wrapped in Json as it is.
    d.add("activeWarehouseId", {}, [](CliContext& c, const OpArgs&) { return Json(c.db.activeWarehouseId()); });
    d.add("preferences", {}, [](CliContext& c, const OpArgs&) {
        // Answers the three fields from the context's preferences object as one JSON object.
        const auto& p = c.preferences();
        return Json{{"currency", p.currency}, {"language", p.language}, {"lbpPerUsd", p.lbpPerUsd}};
    });
    d.add("updatePreferences", {"currency", "language", "lbpPerUsd"}, [](CliContext& c, const OpArgs& a) {
        // All three fields are required; lbpPerUsd accepts integer or float JSON, and update is
        // given the database to write to.
        c.preferences().update(c.db, a.text("currency"), a.text("language"), a.number("lbpPerUsd"));
        return Json(nullptr);
    });
}

}  // namespace tavlo::cli
