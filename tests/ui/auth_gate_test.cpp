// The sign-in gate's paths through the real root: an empty store leads to the
// first-administrator screen, then sign-in, then the shell; a remembered
// session opens the shell directly; signing out brings back the sign-in
// screen; wrong PINs and short PINs are refused with their messages.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/screens/auth/admin_setup_page.h"
#include "ui/screens/auth/login_page.h"
#include "ui_fixture.h"

using namespace tavlo;
using View = ui::AuthGate::View;

// Each slot builds its own context and shown root through the uitest helpers over the folders
// under home_, then drives the gate as a user would, with clicks, Return keys and field text.
class AuthGateTest : public QObject {
    Q_OBJECT

private:
    // Temporary folder kept for the life of the test object; initTestCase passes it to
    // isolateFolders before any slot creates a context over it.
    QTemporaryDir home_;

    // Looks for the bar by object name under the widget's top-level window, so a message is found
    // even when the page asked for it from a nested widget.
    static QString messageText(QWidget* w) {
        auto* bar = w->window()->findChild<QLabel*>(QStringLiteral("messageBar"));
        // When no bar exists the result is an empty string, so a comparison fails as a mismatch
        // instead of dereferencing null.
        return bar ? bar->text() : QString();
    }

private slots:
    // Runs once before every other slot, so each context made later already sees the isolated
    // folders.
    void initTestCase() { tavlo::uitest::isolateFolders(home_); }

    // Runs the whole setup flow once per language; the expected direction below is left to right
    // only for "en" and right to left for anything else.
    void emptyStoreSetupThenSignInThenShell_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("ar") << QStringLiteral("ar");
        QTest::newRow("en") << QStringLiteral("en");
    }

    void emptyStoreSetupThenSignInThenShell() {
        QFETCH(QString, language);
        auto ctx = uitest::newContext(home_, language.toStdString());
        auto app = uitest::showRoot(*ctx);
        // waitForView reports false if the gate never reaches the view, so QVERIFY fails instead
        // of waiting forever.
        QVERIFY(uitest::waitForView(*app, View::setup));
        QCOMPARE(app->layoutDirection(), language == "en" ? Qt::LeftToRight : Qt::RightToLeft);

        auto* setup = qobject_cast<ui::AdminSetupPage*>(app->gate()->currentView());
        QVERIFY(setup);
        QCOMPARE(setup->nameField()->text(), QStringLiteral("المدير"));
        QCOMPARE(setup->usernameField()->text(), QStringLiteral("admin"));
        QCOMPARE(setup->pinField()->echoMode(), QLineEdit::Password);

        // Three digits: refused, nothing created.
        setup->pinField()->setText(QStringLiteral("123"));
        // "123" has three digits, below the four-digit minimum, so the click must show the message
        // and store no user.
        QTest::mouseClick(setup->createButton(), Qt::LeftButton);
        QCOMPARE(messageText(setup), QStringLiteral("أدخل PIN من 4 أرقام أو أكثر"));
        QVERIFY(!ctx->auth.hasUsers());

        setup->pinField()->setText(QStringLiteral("4321"));
        QTest::mouseClick(setup->createButton(), Qt::LeftButton);
        // Hashing runs off the UI thread: the button shows the busy state.
        QVERIFY(setup->isBusy());
        QVERIFY(!setup->createButton()->isEnabled());
        // After the account is stored the gate moves to sign-in, not into the shell, and
        // currentUser stays empty.
        QVERIFY(uitest::waitForView(*app, View::login));
        QVERIFY(ctx->auth.hasUsers());
        QVERIFY(!ctx->auth.currentUser());  // creating the account signs nobody in
        const Rows users = ctx->auth.users();
        // Exactly one row: the admin just created, carrying the display name that was pre-filled
        // on the setup page.
        QCOMPARE(users.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(users[0]["role"].toText()), QStringLiteral("admin"));
        QCOMPARE(QString::fromStdString(users[0]["display_name"].toText()), QStringLiteral("المدير"));

        auto* login = qobject_cast<ui::LoginPage*>(app->gate()->currentView());
        QVERIFY(login);
        login->usernameField()->setText(QStringLiteral("admin"));
        // A wrong PIN: the message, the fields keep their content.
        login->pinField()->setText(QStringLiteral("9999"));
        // Return in the PIN field submits like the button; the busy text and disabled button are
        // checked right away, then QTRY waits up to 10 seconds for the check to end.
        QTest::keyClick(login->pinField(), Qt::Key_Return);
        QVERIFY(login->isBusy());
        QCOMPARE(login->signInButton()->text(), QStringLiteral("جارٍ الدخول..."));
        QVERIFY(!login->signInButton()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!login->isBusy(), 10000);
        QCOMPARE(messageText(login), QStringLiteral("اسم المستخدم أو PIN غير صحيح"));
        // After a refused PIN the typed value stays, the button gets back its normal label and the
        // gate remains on sign-in.
        QCOMPARE(login->pinField()->text(), QStringLiteral("9999"));
        QCOMPARE(login->signInButton()->text(), QStringLiteral("دخول"));
        QCOMPARE(app->gate()->view(), View::login);

        login->pinField()->setText(QStringLiteral("4321"));
        QTest::keyClick(login->pinField(), Qt::Key_Return);
        // With the correct PIN the gate reaches the shell, opened on index 0 with page key
        // "desktop-0-0".
        QVERIFY(uitest::waitForView(*app, View::shell));
        auto* shell = app->gate()->shell();
        QVERIFY(shell);
        QCOMPARE(shell->selectedIndex(), 0);
        QCOMPARE(shell->pageKey(), QStringLiteral("desktop-0-0"));
    }

    // A session saved through one context must be picked up by a second AppContext opened on the
    // exact same data folder; signing out must then clear both the current user and the stored
    // logged_in_user_id setting.
    void rememberedSessionOpensTheShellAndSignOutReturnsToSignIn() {
        auto ctx = uitest::newContext(home_);
        // The rest of the test relies on login with "1234" succeeding for this user.
        uitest::addUser(*ctx, "rana", "cashier", {"returns"});
        QVERIFY(ctx->auth.login("rana", "1234"));
        // A new run of the program over the same store.
        ui::AppContext second(StoreLocation::exactly(ctx->db.dataDir()));
        // Preferences are read from the second database before the root is shown, as a fresh start
        // of the program does.
        second.preferences.load(second.db);
        auto app = uitest::showRoot(second);
        QVERIFY(uitest::waitForView(*app, View::shell));
        QCOMPARE(QString::fromStdString(second.auth.currentUser()->username), QStringLiteral("rana"));

        auto* shell = app->gate()->shell();
        // The shell is moved off index 0 first, so the later check of index 0 proves the new shell
        // starts at the point of sale rather than keeping the old screen.
        shell->select(ui::kProducts);
        QCOMPARE(shell->selectedIndex(), int(ui::kProducts));
        auto* signOut = shell->findChild<QPushButton*>(QStringLiteral("signOutButton"));
        QVERIFY(signOut);
        QTest::mouseClick(signOut, Qt::LeftButton);
        QVERIFY(uitest::waitForView(*app, View::login));
        QVERIFY(!second.auth.currentUser());
        // The stored session key must read back as empty after sign-out.
        QCOMPARE(QString::fromStdString(second.db.setting("logged_in_user_id")), QString());

        // Signing in again starts at the point of sale with a new shell.
        auto* login = qobject_cast<ui::LoginPage*>(app->gate()->currentView());
        login->usernameField()->setText(QStringLiteral("rana"));
        login->pinField()->setText(QStringLiteral("1234"));
        // This time the sign-in goes through a button click rather than Return.
        QTest::mouseClick(login->signInButton(), Qt::LeftButton);
        QVERIFY(uitest::waitForView(*app, View::shell));
        QCOMPARE(app->gate()->shell()->selectedIndex(), 0);
    }

    // A deactivated user gets the same message as a wrong PIN, and the gate stays on sign-in.
    void inactiveUserCannotSignIn() {
        auto ctx = uitest::newContext(home_);
        // An active admin is added first, so the store is not empty and the gate opens on sign-in
        // rather than setup.
        uitest::addUser(*ctx, "boss", "admin", allPermissions());
        const auto id = uitest::addUser(*ctx, "sami", "cashier", {});
        // The record is rewritten with the final flag false; after that the same "1234" PIN must
        // no longer sign sami in.
        ctx->auth.updateUser(id, "sami", "sami name", std::nullopt, "cashier", {}, false);
        auto app = uitest::showRoot(*ctx);
        QVERIFY(uitest::waitForView(*app, View::login));
        auto* login = qobject_cast<ui::LoginPage*>(app->gate()->currentView());
        login->usernameField()->setText(QStringLiteral("sami"));
        login->pinField()->setText(QStringLiteral("1234"));
        QTest::mouseClick(login->signInButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!login->isBusy(), 10000);
        QCOMPARE(messageText(login), QStringLiteral("اسم المستخدم أو PIN غير صحيح"));
        QCOMPARE(app->gate()->view(), View::login);
    }
};

// QTEST_MAIN creates the application and runs the private slots in order; the .moc include
// supplies the meta-object code for the Q_OBJECT class defined in this source file.
QTEST_MAIN(AuthGateTest)
#include "auth_gate_test.moc"
