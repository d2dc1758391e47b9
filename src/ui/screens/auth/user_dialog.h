#pragma once
// The user dialog: a new user (from the add button) or an existing one. It
// only collects the values; the users screen saves them after it closes.

#include <QDialog>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "util/value.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace tavlo::ui {

struct UserDialogValues {
    std::optional<std::int64_t> id;  // none: a new user
    std::string username;
    std::string displayName;
    std::optional<std::string> pin;  // none: keep the old one (blank field)
    std::string role;
    std::vector<std::string> permissions;  // all fourteen for an administrator
    bool active = true;
};

class UserDialog : public QDialog {
    Q_OBJECT
public:
    // `user`: a users row to edit, or none for a new user.
    explicit UserDialog(const std::optional<Row>& user, QWidget* parent = nullptr);

    UserDialogValues values() const;

    QLineEdit* nameField() const { return name_; }
    QLineEdit* usernameField() const { return username_; }
    QLineEdit* pinField() const { return pin_; }
    QComboBox* roleBox() const { return role_; }
    QCheckBox* permissionBox(const std::string& key) const;
    QCheckBox* activeSwitch() const { return active_; }
    QPushButton* saveButton() const { return save_; }
    QWidget* permissionsPanel() const { return permissions_; }

private:
    void roleChanged();

    std::optional<std::int64_t> id_;
    QLineEdit* name_;
    QLineEdit* username_;
    QLineEdit* pin_;
    QComboBox* role_;
    QWidget* permissions_;
    std::vector<std::pair<std::string, QCheckBox*>> boxes_;
    QCheckBox* active_ = nullptr;
    QPushButton* save_;
};

}  // namespace tavlo::ui
