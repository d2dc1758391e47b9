#pragma once
// The sign-in gate: a busy indicator while it checks the store, then the
// first-administrator screen (no active user yet), the sign-in screen
// (nobody signed in) or the shell. A sign-out anywhere brings the sign-in
// screen back.

#include <QPointer>
#include <QWidget>

namespace tavlo::ui {

struct AppContext;
class Navigator;
class DesktopShell;

class AuthGate : public QWidget {
    Q_OBJECT
public:
    enum class View { loading, setup, login, shell };

    AuthGate(AppContext& ctx, Navigator& nav, QWidget* parent = nullptr);
    ~AuthGate() override;

    View view() const { return view_; }
    QWidget* currentView() const { return current_; }
    DesktopShell* shell() const;

    // Redraws the view on display in the current language (the shell keeps
    // its selected destination).
    void rebuild();

private:
    void check();
    View wanted() const;
    void show(View view, bool force);

    AppContext& ctx_;
    Navigator& nav_;
    bool loading_ = true;
    bool needsSetup_ = false;
    int sessionListener_ = 0;
    View view_ = View::loading;
    QPointer<QWidget> current_;
};

}  // namespace tavlo::ui
