/*
 * Builds the first-administrator form in a centred card and submits it. submit checks the PIN
 * length and sets the busy flag. It then runs createUser in the background with the admin role and
 * every permission. On completion it clears the busy flag and either shows the error or calls
 * onDone. The busy flag is the only state shared between a submission and its completion, and it
 * blocks a second submission while one is running.
 */
#include "ui/screens/auth/admin_setup_page.h"

#include <QLabel>
#include <QPushButton>

#include "auth/auth_service.h"
#include "ui/app/async.h"
#include "ui/app/dialogs.h"
#include "ui/app/fields.h"
#include "ui/app/theme.h"
#include "ui/app/ui_text.h"
#include "ui/app/widgets.h"
#include "ui/screens/auth/auth_widgets.h"

namespace tavlo::ui {

AdminSetupPage::AdminSetupPage(AuthService& auth, std::function<void()> onDone, QWidget* parent)
    : QWidget(parent), auth_(auth), onDone_(std::move(onDone)) {
    setObjectName(QStringLiteral("adminSetupPage"));
    QVBoxLayout* col = centredColumn(this);
    col->addWidget(iconLabel(QStringLiteral("☻"), 44, theme::kPrimary, this), 0, Qt::AlignHCenter);
    auto* heading = new QLabel(QStringLiteral("إنشاء حساب المدير"), this);
    heading->setObjectName(QStringLiteral("setupHeading"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setStyleSheet(QStringLiteral("font-size: 17pt; font-weight: bold;"));
    col->addWidget(heading);
    col->addSpacing(12);

    auto* nameField = appField(QStringLiteral("اسم المدير"), false, nullptr, this);
    name_ = nameField->edit();
    // Name and user name start prefilled, so only the PIN has to be typed; the PIN field starts
    // empty.
    name_->setText(QStringLiteral("المدير"));
    auto* userField = appField(QStringLiteral("اسم المستخدم"), false, nullptr, this);
    username_ = userField->edit();
    username_->setText(QStringLiteral("admin"));
    auto* pinField = appField(QStringLiteral("PIN *"), false, nullptr, this);
    pin_ = pinField->edit();
    makePinField(pin_);
    col->addWidget(nameField);
    col->addWidget(userField);
    col->addWidget(pinField);

    create_ = new QPushButton(QStringLiteral("إنشاء الحساب"), this);
    create_->setObjectName(QStringLiteral("createAccountButton"));
    makePrimary(create_);
    col->addWidget(create_);
    connect(create_, &QPushButton::clicked, this, &AdminSetupPage::submit);
    // Both the button and Enter in the PIN field lead to submit; the busy check there keeps the
    // two from starting two creations at once.
    connect(pin_, &QLineEdit::returnPressed, this, &AdminSetupPage::submit);
    name_->setFocus();
}

void AdminSetupPage::setBusy(bool busy) {
    busy_ = busy;
    create_->setEnabled(!busy);
}

void AdminSetupPage::submit() {
    if (busy_) return;
    const std::string pin = ss(pin_->text());
    // Counts characters of the raw text, not digits: "123" is refused before the busy flag is set
    // or anything is started, while any four characters pass.
    if (pin_->text().size() < 4) {
        showMessage(this, QStringLiteral("أدخل PIN من 4 أرقام أو أكثر"));
        return;
    }
    setBusy(true);
    const std::string name = ss(name_->text());
    const std::string username = ss(username_->text());
    // The background task captures the service pointer and copies of the three strings, never the
    // page's widgets.
    AuthService* auth = &auth_;
    runInBackground<std::int64_t>(
        this,
        [auth, username, name, pin] {
            return auth->createUser(username, name, pin, std::string(kRoleAdmin), allPermissions());
        },
        [this](const Outcome<std::int64_t>& outcome) {
            // Cleared before either outcome is handled, so after an error the button is enabled
            // again and the form can be resubmitted.
            setBusy(false);
            if (!outcome.ok()) {
                showMessage(this, outcome.error);
                return;
            }
            if (onDone_) onDone_();
        });
}

}  // namespace tavlo::ui
