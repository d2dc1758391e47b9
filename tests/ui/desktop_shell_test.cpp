// The desktop shell: sidebar and store-management entries by permission, the
// function keys, Esc, the keyboard help, page reloads, and the language
// switch that flips the whole window at once.

#include <QLabel>
#include <QPushButton>

#include "ui/app/destinations.h"
#include "ui/app/keyboard_help.h"
#include "ui/app/more_page.h"
#include "ui/app/pos_actions.h"
#include "ui/app/widgets.h"
#include "ui_fixture.h"

using namespace tavlo;
using View = ui::AuthGate::View;

namespace {

// A point-of-sale screen that writes down what the shell asks of it.
class FakePointOfSale : public QWidget, public ui::PointOfSaleActions {
public:
    // Each call is logged as "name@serial", where serial is the build count at creation, so the
    // log shows which instance of the screen was called.
    FakePointOfSale(QStringList& log, int serial) : log_(log), serial_(serial) {}
    void newDraft() override { note("newDraft"); }
    void focusSearch() override { note("focusSearch"); }
    void reloadData() override { note("reloadData"); }
    void togglePriceMode() override { note("togglePriceMode"); }
    void checkout() override { note("checkout"); }
    void closeEmptyDraft() override { note("closeEmptyDraft"); }
    void clearSearch() override { note("clearSearch"); }

private:
    void note(const char* what) { log_ << QStringLiteral("%1@%2").arg(QString::fromLatin1(what)).arg(serial_); }
    QStringList& log_;
    int serial_;
};

}  // namespace

// Each slot signs in through a fresh context and root; cleanup releases app_ before ctx_ because
// the root is built over that context.
class DesktopShellTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home_;
    std::unique_ptr<ui::AppContext> ctx_;
    std::unique_ptr<ui::TavloApp> app_;

    // A signed-in user of the given role and permissions in a shown root.
    ui::DesktopShell* signIn(const std::string& role, const std::vector<std::string>& permissions,
                             const std::string& language = "ar") {
        // The old root is dropped before the context is replaced, so it never outlives the context
        // it was built on.
        app_.reset();
        ctx_ = uitest::newContext(home_, language);
        // An admin owner is always added, so the gate never opens setup; "user" is the account
        // signed in, with PIN "1234".
        uitest::addUser(*ctx_, "owner", "admin", allPermissions());
        uitest::addUser(*ctx_, "user", role, permissions);
        // Signing in before the root is shown makes the gate open straight on the shell; nullptr
        // on any failure lets callers QVERIFY it.
        if (!ctx_->auth.login("user", "1234")) return nullptr;
        app_ = uitest::showRoot(*ctx_);
        if (!uitest::waitForView(*app_, View::shell)) return nullptr;
        return app_->gate()->shell();
    }

    // Keys go to the focused widget when there is one, as a real key press would, and otherwise to
    // the shell; processEvents then runs the queued reactions.
    static void press(ui::DesktopShell* shell, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : shell, key, mods);
        QCoreApplication::processEvents();
    }

    // Collects the accessible names of the visible sidebar buttons "destination-N", in the order
    // visibleDestinations gives; missing or hidden buttons are skipped.
    static QStringList sidebarLabels(ui::DesktopShell* shell) {
        QStringList out;
        auto* sidebar = shell->findChild<QWidget*>(QStringLiteral("sidebar"));
        if (!sidebar) return out;
        for (int i : shell->visibleDestinations()) {
            auto* b = sidebar->findChild<QPushButton*>(QStringLiteral("destination-%1").arg(i));
            if (b && b->isVisible()) out << b->accessibleName();
        }
        return out;
    }

private slots:
    void initTestCase() { uitest::isolateFolders(home_); }
    // Runs after every slot, releasing the root before its context.
    void cleanup() {
        app_.reset();
        ctx_.reset();
    }

    // Each row holds a role, its permission keys, the expected sidebar indices and the tile titles
    // on the store-management page; always lists the four tiles every signed-in user sees.
    void entriesFollowPermissions_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("permissions");
        QTest::addColumn<QList<int>>("sidebar");
        QTest::addColumn<QStringList>("menu");

        const QStringList always = {"العملاء", "الموردون", "فواتير البيع", "الآلة الحاسبة"};
        // With no permissions, a cashier sees indices 0 to 4, 6 and 10.
        QTest::newRow("cashier, nothing") << "cashier" << QStringList{} << QList<int>{0, 1, 2, 3, 4, 6, 10}
                                          << always;
        // treasury adds sidebar indices 7 and 9 and two tiles.
        QTest::newRow("cashier, treasury")
            << "cashier" << QStringList{"treasury"} << QList<int>{0, 1, 2, 3, 4, 6, 7, 9, 10}
            << QStringList{"الخزينة والصندوق", "العملاء", "الموردون", "المصروفات", "فواتير البيع", "الآلة الحاسبة"};
        QTest::newRow("cashier, inventory reports users")
            << "cashier" << QStringList{"inventory", "reports", "users"} << QList<int>{0, 1, 2, 3, 4, 5, 6, 8, 10}
            << QStringList{"العملاء",        "الموردون",   "المشتريات",    "جرد المخزون",
                           "الفئات والوحدات", "حركات المخزون", "قيمة المخزون", "التقارير",
                           "فواتير البيع",    "المستخدمون والصلاحيات", "الآلة الحاسبة"};
        // view_profit adds a tile but no sidebar entry.
        QTest::newRow("cashier, view_profit") << "cashier" << QStringList{"view_profit"}
                                              << QList<int>{0, 1, 2, 3, 4, 6, 10}
                                              << QStringList{"العملاء", "الموردون", "المركز المالي", "فواتير البيع",
                                                             "الآلة الحاسبة"};
        QStringList all;
        for (const auto& e : ui::moreEntries()) all << QString::fromUtf8(e.title);
        // An admin with an empty permission set sees all twelve indices and every moreEntries
        // title, so the role alone opens everything.
        QTest::newRow("admin with an empty set")
            << "admin" << QStringList{} << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11} << all;
    }

    void entriesFollowPermissions() {
        QFETCH(QString, role);
        QFETCH(QStringList, permissions);
        QFETCH(QList<int>, sidebar);
        QFETCH(QStringList, menu);
        std::vector<std::string> keys;
        for (const auto& p : permissions) keys.push_back(p.toStdString());
        auto* shell = signIn(role.toStdString(), keys);
        QVERIFY(shell);
        const auto visible = shell->visibleDestinations();
        // visibleDestinations is compared as a list, so the order matters too.
        QCOMPARE(QList<int>(visible.begin(), visible.end()), sidebar);
        QStringList labels;
        for (int i : sidebar) labels << ui::destinationLabel(i);
        QCOMPARE(sidebarLabels(shell), labels);

        // The menu as drawn on the store-management page.
        shell->select(ui::kStoreManagement);
        QStringList tiles;
        for (auto* tile : shell->currentPage()->findChildren<ui::MenuTile*>()) tiles << tile->title();
        QCOMPARE(tiles, menu);

        // Shortcuts of destinations the user may not open do nothing.
        shell->select(ui::kProducts);
        press(shell, Qt::Key_F10);
        // The shell stays on products unless the user's sidebar holds the purchases destination.
        QCOMPARE(shell->selectedIndex(), sidebar.contains(ui::kPurchases) ? int(ui::kPurchases) : int(ui::kProducts));
    }

    void menuWithNobodySignedInListsOnlyTheAlwaysEntries() {
        // With nobody signed in (nullopt), only the four always-visible titles are returned.
        std::vector<QString> titles = ui::visibleMoreTitles(std::nullopt);
        QCOMPARE(QStringList(titles.begin(), titles.end()),
                 (QStringList{"العملاء", "الموردون", "فواتير البيع", "الآلة الحاسبة"}));
    }

    void functionKeysSwitchDestinationsAndEscDoesNot_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("ar") << "ar";
        QTest::newRow("en") << "en";
    }

    // Function keys map to indices F1→0, F3→2, F6→3, F7→4 and F10→5; page names read
    // "desktop-<build>-<index>", with build 0 before any refresh.
    void functionKeysSwitchDestinationsAndEscDoesNot() {
        QFETCH(QString, language);
        auto* shell = signIn("admin", {}, language.toStdString());
        QVERIFY(shell);
        QCOMPARE(shell->selectedIndex(), 0);
        const struct {
            Qt::Key key;
            int index;
        } steps[] = {{Qt::Key_F3, 2}, {Qt::Key_F6, 3}, {Qt::Key_F7, 4}, {Qt::Key_F10, 5}, {Qt::Key_F1, 0},
                     {Qt::Key_F3, 2}};
        for (const auto& s : steps) {
            press(shell, s.key);
            QCOMPARE(shell->selectedIndex(), s.index);
            QCOMPARE(shell->currentPage()->objectName(), QStringLiteral("desktop-0-%1").arg(s.index));
        }
        // F3 again keeps the same page; refreshData rebuilds it.
        QWidget* page = shell->currentPage();
        press(shell, Qt::Key_F3);
        QCOMPARE(shell->currentPage(), page);
        shell->refreshData();
        QVERIFY(shell->currentPage() != page);
        QCOMPARE(shell->currentPage()->objectName(), QStringLiteral("desktop-1-2"));

        // Esc on the reports screen stays there.
        shell->select(ui::kReports);
        press(shell, Qt::Key_Escape);
        QCOMPARE(shell->selectedIndex(), int(ui::kReports));
        // Point-of-sale actions switch to the point of sale first.
        shell->select(ui::kProducts);
        // F9 and Ctrl+N pressed on other screens switch to index 0 first.
        press(shell, Qt::Key_F9);
        QCOMPARE(shell->selectedIndex(), 0);
        shell->select(ui::kCustomers);
        press(shell, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(shell->selectedIndex(), 0);
        // Clicking a sidebar entry selects it.
        QTest::mouseClick(shell->findChild<QPushButton*>(QStringLiteral("destination-6")), Qt::LeftButton);
        QCOMPARE(shell->selectedIndex(), 6);
        // The index 6 page may show an empty-state label; when it does, its text must be that
        // destination's label.
        auto* empty = shell->currentPage()->findChild<QLabel*>(QStringLiteral("emptyStateMessage"));
        QVERIFY(!empty || empty->text() == ui::destinationLabel(6));
    }

    void keyboardHelpListsEveryShortcut_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("sixthMeaning");
        QTest::newRow("ar") << "ar" << "اختصارات لوحة المفاتيح" << "المنتجات";
        QTest::newRow("en") << "en" << "Keyboard shortcuts" << "Products";
    }

    // F12 opens the help dialog as a child of the root, with 14 key labels and 14 meanings in a
    // fixed order.
    void keyboardHelpListsEveryShortcut() {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, sixthMeaning);
        auto* shell = signIn("cashier", {}, language.toStdString());
        QVERIFY(shell);
        press(shell, Qt::Key_F12);
        ui::KeyboardHelpDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = app_->findChild<ui::KeyboardHelpDialog*>()) != nullptr && dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), title);
        const auto keys = dialog->findChildren<QLabel*>(QStringLiteral("shortcutKey"));
        const auto meanings = dialog->findChildren<QLabel*>(QStringLiteral("shortcutMeaning"));
        QCOMPARE(keys.size(), 14);
        QCOMPARE(meanings.size(), 14);
        const QStringList expectedKeys = {"F1", "F2 / Ctrl+N", "F3", "F4",     "F5",    "F6",  "F7",
                                          "F8", "F9",          "F10", "Ctrl+W", "Enter", "Esc", "F12"};
        // Labels are matched by position, so they must be created in the order of expectedKeys;
        // each text carries one extra character at each end, which mid(1, size - 2) strips.
        for (int i = 0; i < 14; ++i) {
            // Isolated left to right inside the Arabic layout.
            QCOMPARE(keys[i]->text().mid(1, keys[i]->text().size() - 2), expectedKeys[i]);
            QCOMPARE(keys[i]->layoutDirection(), Qt::LeftToRight);
        }
        // The sixth meaning, for F6, is Products in both languages.
        QCOMPARE(meanings[5]->text(), sixthMeaning);
        QCOMPARE(meanings[13]->text(), language == "en" ? QStringLiteral("Show this help") : QStringLiteral("عرض هذه المساعدة"));
        auto* close = dialog->findChild<QPushButton*>(QStringLiteral("closeButton"));
        QCOMPARE(close->text(), language == "en" ? QStringLiteral("Close") : QStringLiteral("إغلاق"));
        QTest::mouseClick(close, Qt::LeftButton);
        // Closing the dialog deletes it and leaves the selected index at 0.
        QTRY_VERIFY(!app_->findChild<ui::KeyboardHelpDialog*>());
        QCOMPARE(shell->selectedIndex(), 0);
    }

    // Changing the language through preferences.update rebuilds the window in the new direction
    // and keeps the selected screen; the sidebar counts as on the right when its origin maps past
    // half the root's width.
    void languageSwitchFlipsTheSidebarAtOnce() {
        auto* shell = signIn("admin", {});
        QVERIFY(shell);
        shell->select(ui::kCustomers);
        auto sidebarOnRight = [&] {
            auto* bar = app_->findChild<QWidget*>(QStringLiteral("sidebar"));
            return bar && bar->isVisible() && bar->mapTo(app_.get(), QPoint(0, 0)).x() > app_->width() / 2;
        };
        QVERIFY(sidebarOnRight());
        QCOMPARE(sidebarLabels(shell).first(), QStringLiteral("نقطة البيع"));

        // After this call with 0 as its last argument, the stored lbp_per_usd still reads 89500.0,
        // as checked below.
        ctx_->preferences.update(ctx_->db, "$", "en", 0);
        QTRY_VERIFY(app_->layoutDirection() == Qt::LeftToRight);
        // The shell is fetched again because the switch may replace it.
        shell = app_->gate()->shell();
        QVERIFY(shell);
        QTRY_VERIFY(!sidebarOnRight());
        QCOMPARE(sidebarLabels(shell).first(), QStringLiteral("Point of sale"));
        QCOMPARE(shell->selectedIndex(), int(ui::kCustomers));  // the same screen, now in English
        QCOMPARE(QString::fromStdString(ctx_->db.setting("lbp_per_usd")), QStringLiteral("89500.0"));

        ctx_->preferences.update(ctx_->db, "$", "ar", 89500);
        QTRY_VERIFY(sidebarOnRight());
        QCOMPARE(sidebarLabels(app_->gate()->shell()).first(), QStringLiteral("نقطة البيع"));
    }

    // A DesktopShell is built directly with a page factory that counts builds and returns a
    // FakePointOfSale for the point of sale, so the calls it receives can be logged.
    void pointOfSaleActionsRunOnThePointOfSaleAfterTheNextFrame() {
        ctx_ = uitest::newContext(home_);
        uitest::addUser(*ctx_, "owner", "admin", allPermissions());
        QVERIFY(ctx_->auth.login("owner", "1234"));
        QStringList log;
        int pages = 0;
        QWidget window;
        window.resize(1000, 700);
        auto* nav = new ui::Navigator(&window);
        nav->resize(1000, 700);
        // The factory runs once per page build; pages counts the builds and is passed to the fake
        // as its serial.
        auto* shell = new ui::DesktopShell(*ctx_, *nav, [&](int index, ui::PageEnv&) -> QWidget* {
            ++pages;
            if (index == ui::kPointOfSale) return new FakePointOfSale(log, pages);
            return new QWidget;
        });
        nav->setBase(shell, {});
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        shell->setFocus();
        // At start only one page has been built, the point of sale.
        QCOMPARE(pages, 1);

        // F9 on the products screen: the point of sale first, then its checkout
        // once the new screen exists (not before the next turn of the loop).
        shell->select(ui::kProducts);
        // F9 on products changes the index at once, but the log is still empty right after the
        // key; checkout later reaches serial 3 (1 is the first point of sale, 2 products, 3 the
        // rebuilt point of sale).
        QTest::keyClick(shell, Qt::Key_F9);
        QCOMPARE(shell->selectedIndex(), int(ui::kPointOfSale));
        QVERIFY(log.isEmpty());
        QTRY_COMPARE(log, QStringList{"checkout@3"});

        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers mods;
            const char* action;
        } keys[] = {{Qt::Key_F2, Qt::NoModifier, "newDraft@3"},        {Qt::Key_N, Qt::ControlModifier, "newDraft@3"},
                    {Qt::Key_F4, Qt::NoModifier, "focusSearch@3"},     {Qt::Key_F5, Qt::NoModifier, "reloadData@3"},
                    {Qt::Key_F8, Qt::NoModifier, "togglePriceMode@3"}, {Qt::Key_W, Qt::ControlModifier, "closeEmptyDraft@3"},
                    {Qt::Key_Escape, Qt::NoModifier, "clearSearch@3"}};
        // Each key on the point of sale reaches the same instance, with pages staying at 3; F2 and
        // Ctrl+N both give newDraft, and Esc gives clearSearch.
        for (const auto& k : keys) {
            log.clear();
            QTest::keyClick(shell, k.key, k.mods);
            QTRY_COMPARE(log, QStringList{QString::fromLatin1(k.action)});
            QCOMPARE(pages, 3);  // the same screen: no reload
        }

        // Esc elsewhere neither switches nor reaches the point of sale.
        shell->select(ui::kReports);
        log.clear();
        QTest::keyClick(shell, Qt::Key_Escape);
        // Pending events run once before checking that the log stayed empty.
        QCoreApplication::processEvents();
        QCOMPARE(shell->selectedIndex(), int(ui::kReports));
        QVERIFY(log.isEmpty());
        // F1 selects the point of sale and asks nothing of it.
        QTest::keyClick(shell, Qt::Key_F1);
        QCoreApplication::processEvents();
        QCOMPARE(shell->selectedIndex(), int(ui::kPointOfSale));
        QVERIFY(log.isEmpty());
    }

    // Tiles open screens on the navigator stack above the shell and back pops them; a screen on
    // top is rebuilt in a new language, and signing out empties the stack.
    void menuTileOpensItsScreenOnTopAndBackReturns() {
        auto* shell = signIn("cashier", {"users"});
        QVERIFY(shell);
        shell->select(ui::kStoreManagement);
        ui::MenuTile* users = nullptr;
        for (auto* tile : shell->currentPage()->findChildren<ui::MenuTile*>())
            if (tile->title() == QStringLiteral("المستخدمون والصلاحيات")) users = tile;
        QVERIFY(users);
        QTest::mouseClick(users, Qt::LeftButton);
        // depth counts the pages above the shell: 1 after the tile, 0 after back.
        QCOMPARE(app_->navigator()->depth(), 1);
        QVERIFY(app_->navigator()->topPage()->objectName() == QStringLiteral("usersPage"));
        auto* title = app_->navigator()->findChild<QLabel*>(QStringLiteral("titleBarTitle"));
        QCOMPARE(title->text(), QStringLiteral("المستخدمون والصلاحيات"));
        QTest::mouseClick(app_->navigator()->currentWidget()->findChild<QPushButton*>(QStringLiteral("backButton")),
                          Qt::LeftButton);
        QCOMPARE(app_->navigator()->depth(), 0);
        QCOMPARE(shell->selectedIndex(), int(ui::kStoreManagement));

        // A screen on top is rebuilt in the new language with the rest.
        for (auto* tile : shell->currentPage()->findChildren<ui::MenuTile*>())
            if (tile->title() == QStringLiteral("الآلة الحاسبة")) tile->open();
        // This tile was opened by calling open() directly rather than by a click, and depth is 1
        // again.
        QCOMPARE(app_->navigator()->depth(), 1);
        auto titleText = [&] {
            return app_->navigator()->currentWidget()->findChild<QLabel*>(QStringLiteral("titleBarTitle"))->text();
        };
        QCOMPARE(titleText(), QStringLiteral("الآلة الحاسبة"));
        // After the switch with one screen on top, its title changes to the English text and the
        // stack still holds the single calculator page.
        ctx_->preferences.update(ctx_->db, "$", "en", 89500);
        QTRY_COMPARE(titleText(), QStringLiteral("Calculator"));
        QCOMPARE(app_->navigator()->depth(), 1);
        QVERIFY(app_->navigator()->topPage()->objectName() == QStringLiteral("calculatorPage"));
        // Signing out closes the screens on top.
        ctx_->auth.logout();
        // Calling logout on auth directly, outside the UI, is enough for the gate to return to
        // sign-in and empty the stack.
        QVERIFY(uitest::waitForView(*app_, View::login));
        QCOMPARE(app_->navigator()->depth(), 0);
    }
};

QTEST_MAIN(DesktopShellTest)
#include "desktop_shell_test.moc"
