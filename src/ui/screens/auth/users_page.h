#pragma once
// The users screen: every user, active or not, ordered by display name; a
// line opens the user dialog, the add button a new one. Saving (PIN hashing
// included) runs off the UI thread.

#include <QWidget>

#include "ui/app/page_env.h"
#include "util/value.h"

class QVBoxLayout;

namespace tavlo::ui {

class UserDialog;

class UsersPage : public QWidget {
    Q_OBJECT
public:
    explicit UsersPage(PageEnv env, QWidget* parent = nullptr);

    void reload();
    // Opens the dialog for a new user (no row) or for the row's user.
    UserDialog* openDialog(const std::optional<Row>& user);
    const Rows& rows() const { return rows_; }
    bool isSaving() const { return saving_ > 0; }

private:
    void save(const UserDialog& dialog);

    PageEnv env_;
    Rows rows_;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    int saving_ = 0;
};

}  // namespace tavlo::ui
