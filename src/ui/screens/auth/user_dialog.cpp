/*
 * Collects one user's name, user name, PIN, role, permissions and, when editing, the active flag,
 * and hands them out through values() without saving anything. The constructor fills the fields
 * from the given row, or from defaults for a new user. It builds one check box per permission key
 * and wires the role box so the permission panel shows only for a cashier. values() turns the
 * widget state back into a UserDialogValues, taking every permission for an administrator and the
 * ticked boxes otherwise.
 */
#include "ui/screens/auth/user_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "auth/auth_service.h"
#include "ui/app/fields.h"
#include "ui/app/ui_text.h"
#include "ui/app/widgets.h"
#include "ui/screens/auth/auth_widgets.h"
#include "util/json.h"

namespace tavlo::ui {

namespace {

// The stored set of a users row (an array of keys; anything else: none).
std::vector<std::string> storedPermissions(const Row& row) {
    // Reuses the service's row parsing, so the dialog reads the stored permissions the same way
    // the service does.
    return AuthService::_userFromRow(row).permissions;
}

}  // namespace

UserDialog::UserDialog(const std::optional<Row>& user, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("userDialog"));
    const bool editing = user.has_value();
    // id_ stays empty for a new user; values() relies on that both to pass the id and to decide
    // whether a blank PIN is kept.
    if (editing) id_ = (*user)["id"].toInt();
    const QString title = editing ? QStringLiteral("تعديل المستخدم") : QStringLiteral("مستخدم جديد");
    setWindowTitle(title);
    setLayoutDirection(uiDirection());
    setMinimumWidth(440);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(22, 18, 22, 16);
    auto* heading = new QLabel(title, this);
    heading->setStyleSheet(QStringLiteral("font-size: 15pt; font-weight: bold;"));
    alignToStart(heading);
    col->addWidget(heading);
    col->addSpacing(6);

    auto* nameField = appField(QStringLiteral("الاسم *"), false, nullptr, this);
    name_ = nameField->edit();
    auto* userField = appField(QStringLiteral("اسم المستخدم *"), false, nullptr, this);
    username_ = userField->edit();
    auto* pinField = appField(editing ? QStringLiteral("PIN جديد (اختياري)") : QStringLiteral("PIN *"), false, nullptr,
                              this);
    pin_ = pinField->edit();
    makePinField(pin_);
    if (editing) {
        name_->setText(qs((*user)["display_name"].toText()));
        username_->setText(qs((*user)["username"].toText()));
    }
    col->addWidget(nameField);
    col->addWidget(userField);
    col->addWidget(pinField);

    auto* roleLabel = new QLabel(QStringLiteral("الدور"), this);
    alignToStart(roleLabel);
    role_ = new QComboBox(this);
    role_->setObjectName(QStringLiteral("roleBox"));
    role_->addItem(QStringLiteral("كاشير"), QStringLiteral("cashier"));
    role_->addItem(QStringLiteral("مدير"), QStringLiteral("admin"));
    // Any stored role other than admin, an unknown one included, selects the cashier entry at
    // index 0.
    const std::string role = editing ? (*user)["role"].toText() : std::string(kRoleCashier);
    role_->setCurrentIndex(role == kRoleAdmin ? 1 : 0);
    col->addWidget(roleLabel);
    col->addWidget(role_);
    col->addSpacing(8);

    permissions_ = new QWidget(this);
    permissions_->setObjectName(QStringLiteral("permissionsPanel"));
    auto* grid = new QVBoxLayout(permissions_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    // A new user starts with only "returns" ticked; an edited user starts with exactly its stored
    // set.
    const std::vector<std::string> held = editing ? storedPermissions(*user) : std::vector<std::string>{"returns"};
    for (const auto& p : permissionKeys()) {
        const std::string key(p.key);
        auto* box = new QCheckBox(qs(permissionLabel(key)), permissions_);
        box->setObjectName(QStringLiteral("permission-") + qs(key));
        box->setChecked(std::find(held.begin(), held.end(), key) != held.end());
        grid->addWidget(box);
        // boxes_ keeps the key and box pairs in permission order; permissionBox and values() both
        // walk it.
        boxes_.emplace_back(key, box);
    }
    col->addWidget(permissions_);

    if (editing) {
        active_ = new QCheckBox(QStringLiteral("مستخدم فعال"), this);
        active_->setObjectName(QStringLiteral("activeSwitch"));
        // Only the stored value 1 counts as active; 0 or any other value leaves the box unticked.
        active_->setChecked((*user)["active"].toInt() == 1);
        col->addSpacing(6);
        col->addWidget(active_);
    }

    col->addSpacing(10);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("إلغاء"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    save_ = new QPushButton(QStringLiteral("حفظ"), this);
    save_->setObjectName(QStringLiteral("saveButton"));
    makePrimary(save_);
    buttons->addWidget(cancel);
    buttons->addWidget(save_);
    col->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &QDialog::accept);
    connect(role_, &QComboBox::currentIndexChanged, this, [this] { roleChanged(); });
    // Called once by hand because setCurrentIndex ran before the signal was connected, so the
    // panel's visibility must be set here to match the initial role.
    roleChanged();
}

void UserDialog::roleChanged() {
    // The check boxes appear only for a cashier.
    permissions_->setVisible(role_->currentData().toString() == QStringLiteral("cashier"));
    // Resizes the dialog to fit its contents as the panel hides or shows.
    adjustSize();
}

QCheckBox* UserDialog::permissionBox(const std::string& key) const {
    // Linear search over the boxes; an unknown key gives null.
    for (const auto& [k, box] : boxes_)
        if (k == key) return box;
    return nullptr;
}

UserDialogValues UserDialog::values() const {
    UserDialogValues v;
    v.id = id_;
    v.username = ss(username_->text());
    v.displayName = ss(name_->text());
    const QString pin = pin_->text();
    // An existing user keeps the PIN when the field is blank.
    if (!id_ || !pin.trimmed().isEmpty()) v.pin = ss(pin);
    v.role = ss(role_->currentData().toString());
    // For an administrator the check boxes are ignored, even if some were ticked before the role
    // changed.
    if (v.role == kRoleAdmin) {
        v.permissions = allPermissions();
    } else {
        for (const auto& [key, box] : boxes_)
            if (box->isChecked()) v.permissions.push_back(key);
    }
    // active_ exists only when editing, so a new user always comes out active.
    v.active = active_ ? active_->isChecked() : true;
    return v;
}

}  // namespace tavlo::ui
