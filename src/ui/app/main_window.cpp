/*
 * Shows a simple main window with the business name and a welcome line. The constructor builds the
 * window once and registers a preferences listener that rebuilds it, so the text direction and the
 * welcome text follow the chosen language.
 */
#include "ui/app/main_window.h"

#include <QLabel>
#include <QVBoxLayout>

#include "text/tr.h"
#include "ui/app/app_context.h"

namespace tavlo::ui {

MainWindow::MainWindow(AppContext& ctx, QWidget* parent) : QMainWindow(parent), ctx_(ctx) {
    setWindowTitle(QStringLiteral("Ostrel"));
    resize(1200, 760);
    rebuild();
    ctx_.preferences.addListener([this] { rebuild(); });
}

void MainWindow::rebuild() {
    const auto& prefs = ctx_.preferences;
    setLayoutDirection(appTextDirection(prefs) == TextDirection::rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    // The business name is read again from the store's "business_name" setting on every rebuild.
    auto* name = new QLabel(QString::fromStdString(ctx_.db.setting("business_name")), central);
    name->setObjectName(QStringLiteral("businessName"));
    QFont f = name->font();
    f.setPointSize(f.pointSize() + 8);
    f.setBold(true);
    name->setFont(f);
    name->setAlignment(Qt::AlignCenter);
    auto* welcome = new QLabel(QString::fromStdString(tavlo::tr(prefs, "مرحباً بك", "Welcome")), central);
    welcome->setAlignment(Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(name);
    layout->addWidget(welcome);
    layout->addStretch();
    // setCentralWidget deletes the previous central widget, so repeated rebuilds replace the old
    // widgets instead of piling them up.
    setCentralWidget(central);
}

}  // namespace tavlo::ui
