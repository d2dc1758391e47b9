// Pictures of the sign-in screen, the shell and the users screen in Arabic
// and English, for looking at by eye. Runs only when TAVLO_SCREENSHOT_DIR
// names a folder to write them to.

#include <QDialog>
#include <QDir>
#include <QLineEdit>

#include "ui/app/destinations.h"
#include "ui/app/more_page.h"
#include "ui/app/widgets.h"
#include "ui/screens/auth/login_page.h"
#include "ui/screens/auth/user_dialog.h"
#include "ui/screens/auth/users_page.h"
#include "ui_fixture.h"

using namespace tavlo;
using View = ui::AuthGate::View;

// Drives one application window, for each language row, through a refused and an accepted sign-in,
// the shell and a menu, the users screen and its dialog, the calculator and keyboard help, saving
// a PNG at each stop.
class ScreenshotsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home_;
    QString dir_;

    // Waits 150 ms so pending layout and paint events run before grab(), then writes the picture
    // to dir_ under name plus ".png", for example "login-ar" becomes login-ar.png. A failed write
    // fails the test and reports the path.
    void save(QWidget* w, const QString& name) {
        QTest::qWait(150);
        const QString path = QDir(dir_).filePath(name + QStringLiteral(".png"));
        QVERIFY2(w->grab().save(path), qPrintable(path));
    }

private slots:
    void initTestCase() {
        dir_ = qEnvironmentVariable("TAVLO_SCREENSHOT_DIR");
        // A skip in initTestCase skips every test function, so the run passes without writing
        // anything.
        if (dir_.isEmpty()) QSKIP("TAVLO_SCREENSHOT_DIR is not set");
        QDir().mkpath(dir_);
        // The folder variables are moved into home_ before any context exists, so no store or
        // setting outside it is touched.
        uitest::isolateFolders(home_);
    }

    // Each row reruns screens once, and the row's language also ends every file name it saves.
    void screens_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("ar") << "ar";
        QTest::newRow("en") << "en";
    }

    void screens() {
        QFETCH(QString, language);
        auto ctx = uitest::newContext(home_, language.toStdString());
        // Three users give the list three kinds of line: an administrator with every key, a
        // cashier with two keys, and a cashier rewritten through updateUser with false as its last
        // argument.
        ctx->auth.createUser("admin", "المدير", "1234", "admin", allPermissions());
        ctx->auth.createUser("rana", "رنا", "1234", "cashier", {"returns", "treasury"});
        const auto id = ctx->auth.createUser("sami", "سامي", "1234", "cashier", {});
        ctx->auth.updateUser(id, "sami", "سامي", std::nullopt, "cashier", {}, false);
        auto app = uitest::showRoot(*ctx);
        QVERIFY(uitest::waitForView(*app, View::login));
        auto* login = qobject_cast<ui::LoginPage*>(app->gate()->currentView());
        login->usernameField()->setText(QStringLiteral("admin"));
        login->pinField()->setText(QStringLiteral("1234"));
        save(app.get(), "login-" + language);

        // A wrong PIN: submit does not finish at once, so isBusy is polled for up to ten seconds
        // before the error picture is taken.
        login->pinField()->setText(QStringLiteral("0000"));
        login->submit();
        QTRY_VERIFY_WITH_TIMEOUT(!login->isBusy(), 10000);
        save(app.get(), "login-error-" + language);

        login->pinField()->setText(QStringLiteral("1234"));
        login->submit();
        QVERIFY(uitest::waitForView(*app, View::shell));
        save(app.get(), "shell-" + language);
        auto* shell = app->gate()->shell();
        // The store-management page holds the MenuTile children that the loops below search by
        // title.
        shell->select(ui::kStoreManagement);
        save(app.get(), "menu-" + language);
        for (auto* tile : shell->currentPage()->findChildren<ui::MenuTile*>())
            if (tile->title() == QStringLiteral("المستخدمون والصلاحيات")) tile->open();
        // A depth of one shows that exactly one matching tile pushed one page over the base.
        QCOMPARE(app->navigator()->depth(), 1);
        save(app.get(), "users-" + language);
        auto* users = qobject_cast<ui::UsersPage*>(app->navigator()->topPage());
        QVERIFY(users);
        auto* dialog = users->openDialog(ctx->auth.users().back());
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        save(dialog, "user-dialog-" + language);
        // The dialog is rejected and the page popped so the calculator tile is looked for on the
        // same menu page.
        dialog->reject();
        app->navigator()->pop();
        for (auto* tile : shell->currentPage()->findChildren<ui::MenuTile*>())
            if (tile->title() == QStringLiteral("الآلة الحاسبة")) tile->open();
        save(app.get(), "calculator-" + language);
        app->navigator()->pop();
        shell->showKeyboardHelp();
        QWidget* help = nullptr;
        // The help dialog is found by object name and polled for, since it may appear only after
        // showKeyboardHelp returns.
        QTRY_VERIFY((help = app->findChild<QDialog*>(QStringLiteral("keyboardHelp"))) != nullptr);
        save(help, "help-" + language);
        help->close();
    }
};

QTEST_MAIN(ScreenshotsTest)
#include "screenshots_test.moc"
