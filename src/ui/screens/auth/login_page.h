#pragma once
// The sign-in screen: user name and PIN; the PIN is checked off the UI
// thread while the button reads "جارٍ الدخول...".

#include <QWidget>
#include <functional>

class QLineEdit;
class QPushButton;

namespace tavlo {
class AuthService;
}

namespace tavlo::ui {

class LoginPage : public QWidget {
    Q_OBJECT
public:
    LoginPage(AuthService& auth, std::function<void()> onLoggedIn, QWidget* parent = nullptr);

    QLineEdit* usernameField() const { return username_; }
    QLineEdit* pinField() const { return pin_; }
    QPushButton* signInButton() const { return signIn_; }
    bool isBusy() const { return busy_; }

    void submit();

private:
    void setBusy(bool busy);

    AuthService& auth_;
    std::function<void()> onLoggedIn_;
    QLineEdit* username_;
    QLineEdit* pin_;
    QPushButton* signIn_;
    bool busy_ = false;
};

}  // namespace tavlo::ui
