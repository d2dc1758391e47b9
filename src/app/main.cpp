// Tavlo: start the toolkit, then the start-up order of the program. A failure
// before the window is shown ends the program with its cause on standard error.

#include <QApplication>
#include <iostream>

#include "ui/app/app_context.h"
#include "ui/app/tavlo_app.h"
#include "ui/app/startup.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrel"));
    try {
        tavlo::ui::AppContext ctx(tavlo::StoreLocation::forThisMachine());
        auto window = tavlo::ui::startApplication(ctx);
        return QApplication::exec();
    } catch (const std::exception& e) {
        std::cerr << "tavlo: start-up failed: " << e.what() << std::endl;
        return 1;
    }
}
