// The users screen and its dialog: the list lines, creating a cashier with
// the default set, an administrator with all fourteen keys, editing without a
// PIN, the refusals reported after "تعذر إنشاء المستخدم: ".

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "auth/pin_hash.h"
#include "ui/app/page_env.h"
#include "ui/screens/auth/user_dialog.h"
#include "ui/screens/auth/users_page.h"
#include "ui_fixture.h"

using namespace tavlo;

// Tests UsersPage hosted in a bare Navigator over a fresh store per test, signed in as the
// administrator, reading results both from the drawn rows and directly from the users table.
class UsersPageTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home_;
    std::unique_ptr<ui::AppContext> ctx_;
    // Owns the navigator and the page through Qt parenting; nav_ and page_ are valid only while
    // window_ exists.
    std::unique_ptr<QWidget> window_;
    ui::Navigator* nav_ = nullptr;
    ui::UsersPage* page_ = nullptr;

    // The page is built from a PageEnv holding the context, the navigator and an empty third
    // member, then set as the navigator's base page.
    void open() {
        window_ = std::make_unique<QWidget>();
        window_->resize(900, 650);
        nav_ = new ui::Navigator(window_.get());
        nav_->resize(900, 650);
        ui::PageEnv env{*ctx_, *nav_, {}};
        page_ = new ui::UsersPage(env, nav_);
        nav_->setBase(page_, {});
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    // Gives one "name | details" string per visible userRow in findChildren order. A details line
    // that does not start with U+200F gets the prefix "(no mark) ", so a missing mark makes every
    // comparison fail visibly instead of passing unnoticed.
    QStringList lines() const {
        QStringList out;
        for (auto* row : page_->findChildren<QWidget*>(QStringLiteral("userRow"))) {
            if (row->isHidden()) continue;  // replaced by a reload
            // The details line carries a direction mark for its reading order.
            QString details = row->findChild<QLabel*>(QStringLiteral("userDetails"))->text();
            details = details.startsWith(QChar(0x200F)) ? details.mid(1) : QStringLiteral("(no mark) ") + details;
            out << row->findChild<QLabel*>(QStringLiteral("userName"))->text() + " | " + details;
        }
        return out;
    }

    // Returns an empty string when the window has no messageBar, so comparing with an empty
    // QString passes whether no bar was made or it is blank.
    QString message() const {
        auto* bar = window_->findChild<QLabel*>(QStringLiteral("messageBar"));
        return bar ? bar->text() : QString();
    }

    std::string pinHashOf(const std::string& username) {
        return ctx_->db.database().scalar("SELECT pin_hash FROM users WHERE username = ?", {username}).toText();
    }

    // Dereferences the query result directly, so the user must exist.
    Row rowOf(const std::string& username) {
        return *ctx_->db.database().queryRow("SELECT * FROM users WHERE username = ?", {username});
    }

    // Saves the dialog and waits until the list is drawn again.
    void saveAndWait(ui::UserDialog* dialog) {
        // The save runs until isSaving clears, polled for up to ten seconds; the extra event pass
        // lets the reloaded list be drawn before lines() reads it.
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!page_->isSaving(), 10000);
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase() {
        uitest::isolateFolders(home_);
        ui::setUiLanguage("ar");
    }

    // A new store for every test. The administrator signs in because the "switching off oneself"
    // row depends on admin being the current user.
    void init() {
        ctx_ = uitest::newContext(home_);
        ctx_->auth.createUser("admin", "المدير", "1111", "admin", allPermissions());
        ctx_->auth.createUser("zain", "زين", "2222", "cashier", {"returns"});
        const auto id = ctx_->auth.createUser("badr", "بدر", "3333", "cashier", {});
        ctx_->auth.updateUser(id, "badr", "بدر", std::nullopt, "cashier", {}, false);
        QVERIFY(ctx_->auth.login("admin", "1111"));
        open();
    }

    // The window is destroyed before the context it was built over.
    void cleanup() {
        window_.reset();
        ctx_.reset();
    }

    void listsAllUsersByDisplayName() {
        // Sorted by display name, not by username; badr's line carries an extra tag from the
        // updateUser call in init.
        QCOMPARE(lines(), (QStringList{"المدير | admin • مدير", "بدر | badr • كاشير • معطل", "زين | zain • كاشير"}));
    }

    // A new user's dialog has no active switch, and only "returns" is ticked by default.
    void newCashierStartsWithReturnsOnly() {
        auto* dialog = page_->openDialog(std::nullopt);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("مستخدم جديد"));
        QCOMPARE(dialog->pinField()->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog->roleBox()->currentText(), QStringLiteral("كاشير"));
        QVERIFY(!dialog->activeSwitch());
        QVERIFY(dialog->permissionsPanel()->isVisible());
        QStringList checked;
        QStringList labels;
        // Boxes are read in permissionKeys order, so the first and last labels pin that order.
        for (const auto& p : permissionKeys()) {
            auto* box = dialog->permissionBox(std::string(p.key));
            labels << box->text();
            if (box->isChecked()) checked << QString::fromUtf8(p.key.data(), qsizetype(p.key.size()));
        }
        QCOMPARE(checked, QStringList{"returns"});
        QCOMPARE(labels.first(), QStringLiteral("تعديل المنتجات"));
        QCOMPARE(labels.last(), QStringLiteral("الوصول إلى الخزينة"));

        // The padded name is expected to appear as plain "هدى", so the name is trimmed on save.
        // The permissions are stored as a JSON array in key order.
        dialog->nameField()->setText(QStringLiteral("  هدى "));
        dialog->usernameField()->setText(QStringLiteral("huda"));
        dialog->pinField()->setText(QStringLiteral("5555"));
        dialog->permissionBox("treasury")->setChecked(true);
        saveAndWait(dialog);
        QCOMPARE(message(), QString());
        QVERIFY(lines().contains(QStringLiteral("هدى | huda • كاشير")));
        QCOMPARE(QString::fromStdString(rowOf("huda")["permissions_json"].toText()),
                 QStringLiteral("[\"returns\",\"treasury\"]"));
        QVERIFY(ctx_->auth.login("huda", "5555"));
    }

    void administratorHidesTheBoxesAndGetsEveryKey() {
        auto* dialog = page_->openDialog(std::nullopt);
        dialog->nameField()->setText(QStringLiteral("سعاد"));
        dialog->usernameField()->setText(QStringLiteral("suad"));
        dialog->pinField()->setText(QStringLiteral("7777"));
        // Index 0 is the cashier role and index 1 the administrator role. Switching back and forth
        // shows the panel hiding and reappearing.
        dialog->roleBox()->setCurrentIndex(1);
        QCOMPARE(dialog->roleBox()->currentText(), QStringLiteral("مدير"));
        QVERIFY(!dialog->permissionsPanel()->isVisible());
        dialog->roleBox()->setCurrentIndex(0);
        QVERIFY(dialog->permissionsPanel()->isVisible());
        dialog->roleBox()->setCurrentIndex(1);
        saveAndWait(dialog);
        const Row row = rowOf("suad");
        QCOMPARE(QString::fromStdString(row["role"].toText()), QStringLiteral("admin"));
        // The administrator receives every key through allPermissions, even though the "returns"
        // box was still ticked behind the hidden panel.
        QCOMPARE(AuthService::_userFromRow(row).permissions, allPermissions());
    }

    void editingWithoutPinKeepsIt() {
        const std::string before = pinHashOf("zain");
        const Row zain = rowOf("zain");
        auto* dialog = page_->openDialog(zain);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("تعديل المستخدم"));
        QCOMPARE(dialog->nameField()->text(), QStringLiteral("زين"));
        QCOMPARE(dialog->usernameField()->text(), QStringLiteral("zain"));
        QCOMPARE(dialog->pinField()->text(), QString());
        QVERIFY(dialog->activeSwitch() && dialog->activeSwitch()->isChecked());
        QCOMPARE(dialog->activeSwitch()->text(), QStringLiteral("مستخدم فعال"));
        QVERIFY(dialog->permissionBox("returns")->isChecked());
        dialog->nameField()->setText(QStringLiteral("زين العابدين"));
        // A PIN of spaces counts as blank, so the stored hash must stay byte-for-byte the same.
        dialog->pinField()->setText(QStringLiteral("   "));  // blank: no new PIN
        saveAndWait(dialog);
        QCOMPARE(message(), QString());
        QCOMPARE(pinHashOf("zain"), before);
        QVERIFY(lines().contains(QStringLiteral("زين العابدين | zain • كاشير")));
    }

    // who names the user to edit, and an empty value opens a new-user dialog. Every refusal, edits
    // included, starts with the same prefix. A short PIN on a new user is reported as incomplete
    // data rather than as the PIN-length message. Demoting admin fails because it is the only
    // active administrator.
    void refusalsAreReportedAfterTheDialogCloses_data() {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<bool>("deactivate");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("text");
        QTest::newRow("two-digit pin") << "zain" << "12" << false << "cashier"
                                       << "تعذر إنشاء المستخدم: PIN يجب أن يتكون من 4 أرقام على الأقل";
        QTest::newRow("switching off oneself") << "admin" << "" << true << "admin"
                                               << "تعذر إنشاء المستخدم: لا يمكنك تعطيل المستخدم الحالي";
        QTest::newRow("last administrator") << "admin" << "" << false << "cashier"
                                            << "تعذر إنشاء المستخدم: يجب الإبقاء على مدير فعال واحد على الأقل";
        QTest::newRow("new user, short pin") << "" << "12" << false << "cashier"
                                             << "تعذر إنشاء المستخدم: بيانات المستخدم غير مكتملة";
    }

    void refusalsAreReportedAfterTheDialogCloses() {
        QFETCH(QString, who);
        QFETCH(QString, pin);
        QFETCH(bool, deactivate);
        QFETCH(QString, role);
        QFETCH(QString, text);
        // The list is captured first so a refusal can be shown to leave it unchanged.
        const QStringList before = lines();
        auto* dialog = page_->openDialog(who.isEmpty() ? std::nullopt : std::optional<Row>(rowOf(who.toStdString())));
        if (who.isEmpty()) {
            dialog->nameField()->setText(QStringLiteral("جديد"));
            dialog->usernameField()->setText(QStringLiteral("new"));
        }
        dialog->pinField()->setText(pin);
        if (deactivate) dialog->activeSwitch()->setChecked(false);
        dialog->roleBox()->setCurrentIndex(role == "admin" ? 1 : 0);
        saveAndWait(dialog);
        QCOMPARE(message(), text);
        QCOMPARE(lines(), before);
    }

    void duplicateUserNameReportsTheDatabaseError() {
        auto* dialog = page_->openDialog(std::nullopt);
        dialog->nameField()->setText(QStringLiteral("ثاني"));
        dialog->usernameField()->setText(QStringLiteral("zain"));
        dialog->pinField()->setText(QStringLiteral("4444"));
        saveAndWait(dialog);
        // The prefix must be followed by the database's own error, which must mention UNIQUE.
        QVERIFY2(message().startsWith(QStringLiteral("تعذر إنشاء المستخدم: ")), qPrintable(message()));
        QVERIFY2(message().contains(QStringLiteral("UNIQUE")), qPrintable(message()));
    }

    void cancelSavesNothing() {
        auto* dialog = page_->openDialog(std::nullopt);
        dialog->nameField()->setText(QStringLiteral("لا أحد"));
        dialog->usernameField()->setText(QStringLiteral("nobody"));
        dialog->pinField()->setText(QStringLiteral("4444"));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
        QCoreApplication::processEvents();
        // Cancelling must start no save and leave no row for the typed username.
        QVERIFY(!page_->isSaving());
        QVERIFY(!ctx_->db.database().queryRow("SELECT id FROM users WHERE username = 'nobody'"));
    }
};

QTEST_MAIN(UsersPageTest)
#include "users_page_test.moc"
