/*
 * Lists the users as clickable rows in a scrolling card and opens the user dialog for a row or for
 * a new user. reload asks the service for the users and rebuilds the rows, with dividers between
 * them. Each row holds its own copy of its data for the dialog. When a dialog is accepted, save
 * reads its values and runs a create or an update in the background. It counts pending saves and
 * reloads the list once a save succeeds.
 */
#include "ui/screens/auth/users_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "auth/auth_service.h"
#include "ui/app/app_context.h"
#include "ui/app/async.h"
#include "ui/app/dialogs.h"
#include "ui/app/theme.h"
#include "ui/app/ui_text.h"
#include "ui/app/widgets.h"
#include "ui/screens/auth/user_dialog.h"

namespace tavlo::ui {

namespace {

// One line of the list; a click opens the user.
class UserRow : public QFrame {
public:
    UserRow(const Row& row, std::function<void()> open, QWidget* parent) : QFrame(parent), open_(std::move(open)) {
        setObjectName(QStringLiteral("userRow"));
        setProperty("userId", qlonglong(row["id"].toInt()));
        setCursor(Qt::PointingHandCursor);
        auto* h = new QHBoxLayout(this);
        h->setContentsMargins(16, 10, 16, 10);
        h->setSpacing(12);
        // Only the admin role gets the face glyph; every other role, unknown ones included, gets
        // the other glyph.
        const bool admin = row["role"].toText() == kRoleAdmin;
        auto* icon = iconLabel(admin ? QStringLiteral("☻") : QStringLiteral("▦"), 20, theme::kPrimary, this);
        icon->setFixedSize(40, 40);
        icon->setStyleSheet(QStringLiteral("color: #2563EB; background: #E8EFFD; border-radius: 20px;"));
        h->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* name = new QLabel(qs(row["display_name"].toText()), this);
        name->setObjectName(QStringLiteral("userName"));
        name->setStyleSheet(QStringLiteral("font-weight: bold;"));
        QString line = qs(row["username"].toText()) + QStringLiteral(" • ") + qs(roleLabel(row["role"].toText()));
        // Any active value other than 1 appends the disabled tag after the user name and role
        // label.
        if (row["active"].toInt() != 1) line += QStringLiteral(" • معطل");
        // The line starts with a Latin user name, so inReadingOrder is needed to keep the Arabic
        // reading order.
        auto* details = new QLabel(inReadingOrder(line), this);
        details->setObjectName(QStringLiteral("userDetails"));
        details->setProperty("muted", true);
        alignToStart(name);
        alignToStart(details);
        texts->addWidget(name);
        texts->addWidget(details);
        h->addLayout(texts, 1);
        h->addWidget(iconLabel(QStringLiteral("✎"), 18, theme::kGrey, this));
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Opens only on a left-button release inside the row, so a press dragged off the row and
        // released outside does nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open_();
    }

private:
    std::function<void()> open_;
};

}  // namespace

UsersPage::UsersPage(PageEnv env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
    setObjectName(QStringLiteral("usersPage"));
    setProperty("tavloPage", true);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 12, 24, 20);

    // The add button goes to the title bar of the screen.
    auto* add = new QPushButton(QStringLiteral("✚"), this);
    // The button is not placed in this page's layout; here it only stays a child of the page.
    add->setObjectName(QStringLiteral("titleActions"));
    add->setToolTip(QStringLiteral("مستخدم جديد"));
    add->setStyleSheet(QStringLiteral("font-family: 'DejaVu Sans'; font-size: 16px; padding: 6px 12px;"));
    connect(add, &QPushButton::clicked, this, [this] { openDialog(std::nullopt); });

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Created without a parent; setWidget below hands it to the scroll area.
    list_ = new QFrame;
    list_->setObjectName(QStringLiteral("usersList"));
    list_->setProperty("card", true);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 4, 0, 4);
    listLayout_->setSpacing(0);
    scroll->setWidget(list_);
    auto* holder = new QWidget(this);
    auto* holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(scroll);
    col->addWidget(holder, 1);
    reload();
}

void UsersPage::reload() {
    // On any exception the message is shown and the list is rebuilt empty, so stale rows never
    // stay on screen beside the error.
    try {
        rows_ = env_.ctx.auth.users(false);
    } catch (const std::exception& e) {
        showMessage(this, std::string(e.what()));
        rows_.clear();
    }
    // Takes every item out, including the dividers and the trailing stretch. Widgets are hidden at
    // once so they vanish immediately, and deleted later by the event loop rather than in the
    // middle of this call.
    while (auto* item = listLayout_->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    bool first = true;
    for (const Row& row : rows_) {
        // Dividers go only between rows: three users give row, divider, row, divider, row.
        if (!first) {
            auto* divider = new QFrame(list_);
            divider->setFixedHeight(1);
            divider->setStyleSheet(QStringLiteral("background: #E6EAF0;"));
            listLayout_->addWidget(divider);
        }
        first = false;
        // Each row's lambda holds its own copy of the row, so it stays valid after a later reload
        // replaces rows_.
        listLayout_->addWidget(new UserRow(row, [this, row] { openDialog(row); }, list_));
    }
    // The stretch keeps the rows at the top of the card when there are few of them.
    listLayout_->addStretch();
}

UserDialog* UsersPage::openDialog(const std::optional<Row>& user) {
    auto* dialog = new UserDialog(user, this);
    // The dialog deletes itself on close and open() returns at once, so the page is not blocked;
    // the returned pointer is valid only until the dialog closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] { save(*dialog); });
    dialog->open();
    return dialog;
}

void UsersPage::save(const UserDialog& dialog) {
    // The values are copied out at once, so the background task never touches the dialog.
    const UserDialogValues v = dialog.values();
    AuthService* auth = &env_.ctx.auth;
    // saving_ counts overlapping saves, since a second dialog can be accepted before the first
    // save finishes; isSaving stays true until all of them have completed.
    ++saving_;
    runInBackground<bool>(
        this,
        [auth, v] {
            // An update passes the optional PIN through; a create falls back to an empty string
            // without a PIN, though values() always sets one for a new user.
            if (v.id)
                auth->updateUser(*v.id, v.username, v.displayName, v.pin, v.role, v.permissions, v.active);
            else
                auth->createUser(v.username, v.displayName, v.pin.value_or(std::string()), v.role, v.permissions);
            // The result is always true; the lambda itself reports no failure through its return
            // value.
            return true;
        },
        [this](const Outcome<bool>& outcome) {
            --saving_;
            if (!outcome.ok()) {
                showMessage(this, QStringLiteral("تعذر إنشاء المستخدم: ") + outcome.error);
                return;
            }
            // The list reloads only after a successful save; on an error it keeps what it already
            // shows.
            reload();
        });
}

}  // namespace tavlo::ui
