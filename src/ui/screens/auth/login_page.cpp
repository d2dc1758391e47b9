/*
 * Builds the sign-in form and runs the credential check. submit sets the busy state, which
 * disables the button and swaps its caption. It asks the service to log in with copies of the
 * field texts in the background. On completion it restores the button and then reports a task
 * error, reports wrong credentials, or calls onLoggedIn.
 */
#include "ui/screens/auth/login_page.h"

#include <QLabel>
#include <QPushButton>

#include "auth/auth_service.h"
#include "ui/app/async.h"
#include "ui/app/dialogs.h"
#include "ui/app/fields.h"
#include "ui/app/ui_text.h"
#include "ui/app/widgets.h"
#include "ui/screens/auth/auth_widgets.h"

namespace tavlo::ui {

namespace {
// Both captions are kept as constants because setBusy switches between them in both directions.
const QString kSignIn = QStringLiteral("دخول");
const QString kSigningIn = QStringLiteral("جارٍ الدخول...");
}  // namespace

LoginPage::LoginPage(AuthService& auth, std::function<void()> onLoggedIn, QWidget* parent)
    : QWidget(parent), auth_(auth), onLoggedIn_(std::move(onLoggedIn)) {
    setObjectName(QStringLiteral("loginPage"));
    QVBoxLayout* col = centredColumn(this);
    auto* badge = iconLabel(QStringLiteral("▦"), 34, Qt::white, this);
    badge->setFixedSize(68, 68);
    badge->setStyleSheet(QStringLiteral("color: #FFFFFF; background: #2563EB; border-radius: 18px;"));
    col->addWidget(badge, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("Ostrel"), this);
    title->setObjectName(QStringLiteral("loginTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 20pt; font-weight: bold;"));
    col->addWidget(title);
    col->addSpacing(12);

    auto* userField = appField(QStringLiteral("اسم المستخدم"), false, nullptr, this);
    username_ = userField->edit();
    auto* pinField = appField(QStringLiteral("PIN"), false, nullptr, this);
    pin_ = pinField->edit();
    makePinField(pin_);
    col->addWidget(userField);
    col->addWidget(pinField);

    signIn_ = new QPushButton(kSignIn, this);
    signIn_->setObjectName(QStringLiteral("signInButton"));
    makePrimary(signIn_);
    col->addWidget(signIn_);
    connect(signIn_, &QPushButton::clicked, this, &LoginPage::submit);
    // Enter in the PIN field submits too; the busy check in submit drops it while a check is
    // already running.
    connect(pin_, &QLineEdit::returnPressed, this, &LoginPage::submit);
    username_->setFocus();
}

void LoginPage::setBusy(bool busy) {
    busy_ = busy;
    signIn_->setEnabled(!busy);
    signIn_->setText(busy ? kSigningIn : kSignIn);
}

void LoginPage::submit() {
    if (busy_) return;
    // There is no local check on empty fields: an empty user name or PIN goes to the service like
    // any other.
    setBusy(true);
    const std::string username = ss(username_->text());
    const std::string pin = ss(pin_->text());
    AuthService* auth = &auth_;
    runInBackground<bool>(
        this, [auth, username, pin] { return auth->login(username, pin).has_value(); },
        [this](const Outcome<bool>& outcome) {
            setBusy(false);
            // A failed task differs from rejected credentials: the first shows the task's own
            // error text, the second the fixed message below.
            if (!outcome.ok()) {
                showMessage(this, outcome.error);
                return;
            }
            if (!*outcome.value) {
                // The fields keep what was typed.
                showMessage(this, QStringLiteral("اسم المستخدم أو PIN غير صحيح"));
                return;
            }
            if (onLoggedIn_) onLoggedIn_();
        });
}

}  // namespace tavlo::ui
