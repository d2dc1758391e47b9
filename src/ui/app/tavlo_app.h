#pragma once
// The application root: the window titled "Ostrel" with the light theme, the
// interface font and the language's direction; its first screen is the
// sign-in gate. A language change through the preferences rebuilds every
// screen at once.

#include <QMainWindow>

namespace tavlo::ui {

struct AppContext;
class AuthGate;
class Navigator;

class TavloApp : public QMainWindow {
    Q_OBJECT
public:
    explicit TavloApp(AppContext& ctx, QWidget* parent = nullptr);
    ~TavloApp() override;

    AuthGate* gate() const { return gate_; }
    Navigator* navigator() const { return nav_; }

private:
    void applyLanguage();

    AppContext& ctx_;
    Navigator* nav_;
    AuthGate* gate_;
    int prefsListener_ = 0;
};

}  // namespace tavlo::ui
