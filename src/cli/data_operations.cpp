// exec operations over backup, restore, section deletion and the spreadsheet
// and CSV exchange. Files are saved in the documents folder of this process
// (design: $USERPROFILE/Documents/Korvel, else the XDG documents folder).

#include "cli/cli_context.h"
#include "cli/exec_dispatcher.h"
#include "platform/folders.h"
#include "store/backup.h"
#include "store/spreadsheet_exchange.h"

namespace tavlo::cli {

void registerDataOperations(ExecDispatcher& d) {
    d.add("createBackup", {}, [](CliContext& c, const OpArgs&) {
        return Json(BackupService(c.db, platform::documentsFolderForThisProcess()).createBackup().string());
    });
    d.add("restoreBackup", {"path"}, [](CliContext& c, const OpArgs& a) {
        BackupService(c.db, platform::documentsFolderForThisProcess()).restoreBackup(a.text("path"));
        return Json(nullptr);
    });
    d.add("deleteSection", {"key"}, [](CliContext& c, const OpArgs& a) {
        BackupService(c.db, platform::documentsFolderForThisProcess()).deleteSection(a.text("key"));
        return Json(nullptr);
    });
    d.add("exportCsv", {"key"}, [](CliContext& c, const OpArgs& a) {
        return Json(SpreadsheetExchange(c.db, platform::documentsFolderForThisProcess()).exportCsv(a.text("key")).string());
    });
    d.add("exportExcel", {}, [](CliContext& c, const OpArgs&) {
        return Json(SpreadsheetExchange(c.db, platform::documentsFolderForThisProcess()).exportExcel().string());
    });
    d.add("importExcel", {"path"}, [](CliContext& c, const OpArgs& a) {
        return Json(SpreadsheetExchange(c.db, platform::documentsFolderForThisProcess()).importExcel(a.text("path")));
    });
}

}  // namespace tavlo::cli
