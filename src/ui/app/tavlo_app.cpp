#include "ui/app/tavlo_app.h"

#include <QApplication>
#include <QLocale>
#include <QThreadPool>

#include "ui/app/app_context.h"
#include "ui/app/auth_gate.h"
#include "ui/app/navigator.h"
#include "ui/app/theme.h"
#include "ui/app/ui_text.h"

namespace tavlo::ui {

TavloApp::TavloApp(AppContext& ctx, QWidget* parent) : QMainWindow(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("tavloRoot"));
    setWindowTitle(QStringLiteral("Ostrel"));
    resize(1200, 760);
    setMinimumSize(900, 600);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) theme::apply(*app);
    // The toolkit's own texts (standard dialogs, context menus) stay English.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    setUiLanguage(ctx_.preferences);
    QApplication::setLayoutDirection(uiDirection());
    setLayoutDirection(uiDirection());

    nav_ = new Navigator(this);
    gate_ = new AuthGate(ctx_, *nav_, nav_);
    nav_->setBase(gate_, [this] { gate_->rebuild(); });
    setCentralWidget(nav_);

    // Preferences may be updated from any screen's handler: the rebuild runs
    // afterwards on this thread, never under the caller's feet.
    prefsListener_ = ctx_.preferences.addListener([this] {
        QMetaObject::invokeMethod(this, [this] { applyLanguage(); }, Qt::QueuedConnection);
    });
}

TavloApp::~TavloApp() {
    ctx_.preferences.removeListener(prefsListener_);
    // Background steps (PIN hashing) use the services: let them finish first.
    QThreadPool::globalInstance()->waitForDone();
}

void TavloApp::applyLanguage() {
    setUiLanguage(ctx_.preferences);
    QApplication::setLayoutDirection(uiDirection());
    setLayoutDirection(uiDirection());
    nav_->rebuild();
}

}  // namespace tavlo::ui
