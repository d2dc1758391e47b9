#pragma once
// The first-administrator screen, shown while the store has no active user.
// Creating the account signs nobody in: the gate shows the sign-in screen.

#include <QWidget>
#include <functional>

class QLineEdit;
class QPushButton;

namespace tavlo {
class AuthService;
}

namespace tavlo::ui {

class AdminSetupPage : public QWidget {
    Q_OBJECT
public:
    AdminSetupPage(AuthService& auth, std::function<void()> onDone, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QLineEdit* usernameField() const { return username_; }
    QLineEdit* pinField() const { return pin_; }
    QPushButton* createButton() const { return create_; }
    bool isBusy() const { return busy_; }

    void submit();

private:
    void setBusy(bool busy);

    AuthService& auth_;
    std::function<void()> onDone_;
    QLineEdit* name_;
    QLineEdit* username_;
    QLineEdit* pin_;
    QPushButton* create_;
    bool busy_ = false;
};

}  // namespace tavlo::ui
