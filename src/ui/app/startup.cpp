#include "ui/app/startup.h"

#include <QApplication>

#include "store/database.h"
#include "ui/app/app_context.h"
#include "ui/app/main_window.h"

namespace tavlo::ui {

std::unique_ptr<MainWindow> startApplication(AppContext& ctx) {
    checkSqliteEngine();
    ctx.db.database();
    ctx.preferences.load(ctx.db);
    auto window = std::make_unique<MainWindow>(ctx);
    window->show();
    return window;
}

}  // namespace tavlo::ui
