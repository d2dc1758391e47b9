/*
 * Shows exactly one child widget at a time, chosen from four views: a busy page, the administrator
 * setup page, the login page or the desktop shell. The constructor puts up the busy page and
 * defers check(), which reads the user store and restores a session. After that, wanted() picks
 * the view from three things: the loading flag, the signed-in user and the setup flag. Each
 * session notification is queued onto this object's thread, where it clears the navigator and
 * rebuilds the view. show() swaps the widget and defers deletion of the old one.
 */
#include "ui/app/auth_gate.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/app/app_context.h"
#include "ui/app/desktop_shell.h"
#include "ui/app/navigator.h"
#include "ui/screens/auth/admin_setup_page.h"
#include "ui/screens/auth/login_page.h"

namespace tavlo::ui {

namespace {

// A parentless page whose stretches centre a fixed-width indicator vertically; show() later
// reparents it into the gate.
QWidget* busyPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("gateLoading"));
    auto* col = new QVBoxLayout(page);
    auto* bar = new QProgressBar(page);
    bar->setRange(0, 0);  // an indicator without an end
    bar->setTextVisible(false);
    bar->setFixedWidth(160);
    col->addStretch();
    col->addWidget(bar, 0, Qt::AlignCenter);
    col->addStretch();
    return page;
}

}  // namespace

AuthGate::AuthGate(AppContext& ctx, Navigator& nav, QWidget* parent) : QWidget(parent), ctx_(ctx), nav_(nav) {
    setObjectName(QStringLiteral("authGate"));
    setProperty("tavloPage", true);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    // Every sign-out rebuilds the gate; the listener may be told on any
    // thread, the rebuild happens on this one.
    sessionListener_ = ctx_.auth.addSessionListener([this](std::int64_t) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                nav_.popAll();
                // Forced, so a new widget is built even if the view stays the same.
                show(wanted(), true);
            },
            Qt::QueuedConnection);
    });
    show(View::loading, true);
    // The check runs once the busy indicator has been drawn.
    QTimer::singleShot(0, this, [this] { check(); });
}

// Unregisters the callback that captures this, using the id from the constructor.
AuthGate::~AuthGate() { ctx_.auth.removeSessionListener(sessionListener_); }

void AuthGate::check() {
    const bool has = ctx_.auth.hasUsers();
    if (has) ctx_.auth.restoreSession();
    // loading_ is cleared before show(), or wanted() would keep answering loading.
    needsSetup_ = !has;
    loading_ = false;
    show(wanted(), true);
}

// The order is the priority. Example: users exist but no session was restored, so there is no
// current user and needsSetup_ is false, which gives login.
AuthGate::View AuthGate::wanted() const {
    if (loading_) return View::loading;
    if (ctx_.auth.currentUser()) return View::shell;
    if (needsSetup_) return View::setup;
    return View::login;
}

DesktopShell* AuthGate::shell() const {
    // Null unless the shell view is shown and its widget still exists, since the QPointer goes
    // null once it is deleted.
    return view_ == View::shell ? qobject_cast<DesktopShell*>(current_.data()) : nullptr;
}

void AuthGate::rebuild() { show(wanted(), false); }

void AuthGate::show(View view, bool force) {
    // Only an unforced request for the shell already on display rebuilds it in place, keeping its
    // selection; every other request builds a new widget.
    if (!force && view == view_ && view == View::shell && shell()) {
        shell()->rebuild();
        return;
    }
    QWidget* next = nullptr;
    switch (view) {
        case View::loading: next = busyPage(); break;
        case View::setup:
            next = new AdminSetupPage(ctx_.auth, [this] {
                // Once setup is finished, wanted() gives the shell if someone is now signed in,
                // otherwise login.
                needsSetup_ = false;
                show(wanted(), true);
            });
            break;
        case View::login: next = new LoginPage(ctx_.auth, [this] { show(wanted(), true); }); break;
        case View::shell: next = new DesktopShell(ctx_, nav_); break;
    }
    if (current_) {
        layout()->removeWidget(current_);
        current_->hide();
        current_->deleteLater();  // its own button may be what called us
    }
    next->setParent(this);
    layout()->addWidget(next);
    next->show();
    current_ = next;
    view_ = view;
    if (view == View::shell) next->setFocus();
}

}  // namespace tavlo::ui
