// The start-up order of the program in-process: the root it shows for a new
// store (the first-administrator screen), the layout direction chosen from the
// stored language, and a store that cannot be opened.

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "store/app_database.h"
#include "ui/app/app_context.h"
#include "ui/app/auth_gate.h"
#include "ui/app/tavlo_app.h"
#include "ui/app/startup.h"
#include "ui_fixture.h"

namespace fs = std::filesystem;

// Calls startApplication on stores kept inside a temporary folder and checks the window, its title
// and direction, the setup screen, the store file, and that a store that cannot be opened throws
// and leaves no window.
class StartupTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home_;

    // Only joins a name onto the temporary folder, for example "fresh" gives home_/fresh; nothing
    // is created on disk here.
    fs::path dir(const char* name) const { return fs::path(home_.path().toStdString()) / name; }

    // The gate's check runs once the busy indicator is drawn: wait for it.
    static QWidget* setupScreen(tavlo::ui::TavloApp* window) {
        const auto done = [window] { return window->gate()->view() != tavlo::ui::AuthGate::View::loading; };
        // Returns null both when the gate is still loading after five seconds and when the view
        // reached has no child named adminSetupPage, so one QVERIFY on the result covers both
        // cases.
        if (!QTest::qWaitFor(done, 5000)) return nullptr;
        return window->findChild<QWidget*>(QStringLiteral("adminSetupPage"));
    }

    // Counts every visible top-level widget, dialogs included, not just the test's own window.
    static bool anyTopLevelVisible() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) return true;
        return false;
    }

private slots:
    void initTestCase() {
        QVERIFY(home_.isValid());
        tavlo::uitest::isolateFolders(home_);
    }

    // Runs after every test function and every data row, so a window left visible by any row fails
    // within two seconds.
    void cleanup() {
        // Each test owns its window; none may outlive it.
        QTRY_VERIFY_WITH_TIMEOUT(!anyTopLevelVisible(), 2000);
    }

    void newStoreShowsTheArabicWindow() {
        const fs::path storeDir = dir("fresh");
        // The folder does not exist yet; the store file checked below is created by start-up
        // itself.
        tavlo::ui::AppContext ctx(tavlo::StoreLocation::exactly(storeDir));
        const auto window = tavlo::ui::startApplication(ctx);
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), 5000));
        QVERIFY(window->isWindow());

        QCOMPARE(window->windowTitle(), QStringLiteral("Ostrel"));
        QCOMPARE(window->layoutDirection(), Qt::RightToLeft);
        QWidget* setup = setupScreen(window.get());
        QVERIFY(setup);
        QVERIFY(setup->isVisible());
        QCOMPARE(setup->layoutDirection(), Qt::RightToLeft);
        QLabel* heading = setup->findChild<QLabel*>(QStringLiteral("setupHeading"));
        QVERIFY(heading);
        QCOMPARE(heading->text(), QStringLiteral("إنشاء حساب المدير"));

        // The store was created where it was asked for.
        QVERIFY(fs::is_regular_file(storeDir / "tavlo.db"));
        // The schema version a new store reaches; a change to the migrations has to change this
        // number too.
        QCOMPARE(ctx.db.database().userVersion(), 11);

        QVERIFY(window->grab().save(QStringLiteral("/tmp/tavlo-startup.png")));
    }

    // Only the exact text "en" gives left-to-right; no row, "ar", an unknown code and the
    // uppercase "EN" all give right-to-left.
    void layoutFollowsTheStoredLanguage_data() {
        QTest::addColumn<QString>("language");  // empty: no language row
        QTest::addColumn<int>("direction");

        QTest::newRow("no setting") << QString() << int(Qt::RightToLeft);
        QTest::newRow("ar") << QStringLiteral("ar") << int(Qt::RightToLeft);
        QTest::newRow("en") << QStringLiteral("en") << int(Qt::LeftToRight);
        QTest::newRow("other value is Arabic") << QStringLiteral("fr") << int(Qt::RightToLeft);
        QTest::newRow("EN is not en") << QStringLiteral("EN") << int(Qt::RightToLeft);
    }

    void layoutFollowsTheStoredLanguage() {
        QFETCH(QString, language);
        QFETCH(int, direction);

        // The static counter gives each data row its own folder (lang0, lang1, ...), since all
        // rows share home_ and an earlier row's language row would otherwise remain.
        static int n = 0;
        const fs::path storeDir = dir(("lang" + std::to_string(n++)).c_str());
        {
            // Written beforehand through a context of its own, closed before start-up.
            tavlo::ui::AppContext prepare(tavlo::StoreLocation::exactly(storeDir));
            // Asking for the database creates the store, so even the row that writes nothing
            // starts from an existing store.
            tavlo::Database& db = prepare.db.database();
            // An empty language writes no row at all, so "no setting" tests a missing key rather
            // than an empty value.
            if (!language.isEmpty())
                db.execute("INSERT OR REPLACE INTO settings(key, value) VALUES ('language', ?)",
                           {language.toStdString()});
        }

        // A second context over the same folder; the preparing context was destroyed at the
        // closing brace, so the two never hold the store open together.
        tavlo::ui::AppContext ctx(tavlo::StoreLocation::exactly(storeDir));
        const auto window = tavlo::ui::startApplication(ctx);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), 5000));
        QCOMPARE(window->windowTitle(), QStringLiteral("Ostrel"));
        QCOMPARE(int(window->layoutDirection()), direction);
        // The application-wide direction must match as well as the window's own.
        QCOMPARE(int(QApplication::layoutDirection()), direction);
        QWidget* setup = setupScreen(window.get());
        QVERIFY(setup);
        QVERIFY(setup->isVisible());
        QCOMPARE(int(setup->layoutDirection()), direction);
    }

    void storeThatCannotBeOpenedThrowsWithoutAWindow_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("folder under a regular file") << QStringLiteral("under-file");
        QTest::newRow("tavlo.db is not a store") << QStringLiteral("foreign-file");
    }

    void storeThatCannotBeOpenedThrowsWithoutAWindow() {
        QFETCH(QString, what);
        fs::path storeDir;
        std::string expectedCause;
        if (what == QStringLiteral("under-file")) {
            // A regular file blocks the path, so the store folder beneath it cannot be created,
            // and the thrown message is expected to name that folder.
            const fs::path file = dir("plain-file");
            std::ofstream(file) << "in the way";
            storeDir = file / "data";
            expectedCause = storeDir.string();
        } else {
            storeDir = dir("foreign");
            fs::create_directories(storeDir);
            // The store file exists but holds plain text, and the expected message contains "not a
            // database".
            std::ofstream(storeDir / "tavlo.db") << "this is not a database file, only some text long enough";
            expectedCause = "not a database";
        }

        // The context is built outside the try block, so building it must not throw for either
        // case; the failure has to come from startApplication.
        tavlo::ui::AppContext ctx(tavlo::StoreLocation::exactly(storeDir));
        std::unique_ptr<tavlo::ui::TavloApp> window;
        std::string message;
        bool threw = false;
        try {
            window = tavlo::ui::startApplication(ctx);
        } catch (const std::exception& e) {
            threw = true;
            message = e.what();
        }
        QVERIFY2(threw, "startApplication returned a window for a store that cannot be opened");
        QVERIFY(!window);
        // The cause is matched as a substring, so other wording around it is allowed.
        QVERIFY2(message.find(expectedCause) != std::string::npos, message.c_str());

        // Pending events are processed first so that any window shown before the throw would be
        // counted as visible.
        QCoreApplication::processEvents();
        QVERIFY(!anyTopLevelVisible());
    }
};

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
