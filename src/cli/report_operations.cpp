// exec operations over the reports and the financial position.

#include "cli/cli_context.h"
#include "cli/exec_dispatcher.h"
#include "store/reports.h"

namespace tavlo::cli {

void registerReportOperations(ExecDispatcher& d) {
    d.add("report", {"from", "to"}, [](CliContext& c, const OpArgs& a) {
        // from and to must be strings; their format is not checked here and goes to Reports as
        // given.
        return toJson(Reports(c.db).report(a.text("from"), a.text("to")));
    });
    // Scalar results are wrapped in Json directly, while row results go through toJson.
    d.add("cashBalance", {}, [](CliContext& c, const OpArgs&) { return Json(Reports(c.db).cashBalance()); });
    d.add("financialPosition", {},
          [](CliContext& c, const OpArgs&) { return toJson(Reports(c.db).financialPosition()); });
    d.add("totalCustomerDebt", {},
          [](CliContext& c, const OpArgs&) { return Json(Reports(c.db).totalCustomerDebt()); });
}

}  // namespace tavlo::cli
