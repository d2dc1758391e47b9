// The inline price editor's character filter and number reading, and the
// barcode entry screen in single and continuous modes.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "ui/app/ui_text.h"
#include "ui/screens/catalogue/barcode_scanner_page.h"
#include "ui/screens/catalogue/inline_price_editor.h"
#include "ui_fixture.h"

using namespace tavlo;

// Arabic is set for the whole object so the titles and messages compared below match.
class CatalogueEntryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ui::setUiLanguage("ar"); }

    // Each row holds the text typed one key at a time, what the field then shows, and every value
    // passed to the callback, in order.
    void priceEditorFilter_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QList<double>>("passed");
        QTest::newRow("minus refused") << "-5" << "5" << QList<double>{5};
        // "1a2": 1 passes 1, the letter is refused, and 2 makes "12" and passes 12.
        QTest::newRow("letters refused") << "1a2" << "12" << QList<double>{1, 12};
        // With Arabic-Indic digits and the Arabic decimal separator, the separator alone passes 12
        // again, then 5 passes 12.5; the field keeps the Arabic-Indic form.
        QTest::newRow("arabic-indic twelve and a half") << "١٢٫٥" << "١٢٫٥" << QList<double>{1, 12, 12, 12.5};
        QTest::newRow("comma decimal") << "3,5" << "3,5" << QList<double>{3, 3, 3.5};
        // The Arabic thousands separator is dropped when reading: 1, then 1 again after the
        // separator, then 12, 125 and 1250.
        QTest::newRow("arabic thousands separator") << "١٬٢٥٠" << "١٬٢٥٠" << QList<double>{1, 1, 12, 125, 1250};
        // "1.2.3" stays shown as typed, but only 1, 1 (for "1.") and 1.2 are passed; after the
        // second point nothing more reads as a number.
        QTest::newRow("two points not passed") << "1.2.3" << "1.2.3" << QList<double>{1, 1, 1.2};
        QTest::newRow("spaces refused") << "1 0" << "10" << QList<double>{1, 10};
    }

    void priceEditorFilter() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QList<double>, passed);
        QList<double> got;
        QWidget host;
        // The editor starts at 0 and the callback appends each passed value; the field is cleared
        // first, so the starting text plays no part.
        auto* editor = new ui::InlinePriceEditor(0, QStringLiteral("$"), [&](double v) { got << v; }, &host);
        host.show();
        editor->edit()->clear();
        tavlo::uitest::typeText(editor->edit(), typed);
        QCOMPARE(editor->edit()->text(), shown);
        QCOMPARE(got, passed);
        // acceptsText judges a whole string: a minus is refused, while digits in both scripts and
        // the four separators are all accepted.
        QVERIFY(!ui::InlinePriceEditor::acceptsText(QStringLiteral("-1")));
        QVERIFY(ui::InlinePriceEditor::acceptsText(QStringLiteral("٠١٢٣٤٥٦٧٨٩.,٫٬0123456789")));
    }

    // The starting value 1250 is shown without grouping and left to right even in Arabic, focus
    // selects all of it, and leaving without typing passes nothing.
    void priceEditorKeepsFieldNumberForm() {
        QWidget host;
        auto* other = new QLineEdit(&host);
        double last = -1;
        // last starts at -1, so any callback caused only by focus changes would show up in the
        // check below.
        auto* editor = new ui::InlinePriceEditor(1250, QStringLiteral("$"), [&](double v) { last = v; }, &host);
        editor->move(0, 40);
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        QCOMPARE(editor->edit()->text(), QStringLiteral("1250"));  // no grouping comma
        QCOMPARE(editor->layoutDirection(), Qt::LeftToRight);
        editor->edit()->setFocus();
        QTRY_COMPARE(editor->edit()->selectedText(), QStringLiteral("1250"));
        other->setFocus();
        QTRY_VERIFY(!editor->edit()->hasFocus());
        QCOMPARE(editor->edit()->text(), QStringLiteral("1250"));
        QCOMPARE(last, -1.0);

        // Typed with a trailing separator, rewritten when the focus leaves.
        editor->edit()->setFocus();
        QTRY_VERIFY(editor->edit()->hasFocus());
        editor->edit()->selectAll();
        // With all text selected, typing replaces it; "12,50" passes 12.5 because the comma is
        // read as a decimal point.
        tavlo::uitest::typeText(editor->edit(), QStringLiteral("12,50"));
        QCOMPARE(last, 12.5);
        QTest::keyClick(editor->edit(), Qt::Key_Return);  // Enter removes the focus
        QTRY_VERIFY(!editor->edit()->hasFocus());
        // On focus loss the text is rewritten in the dotted form "12.5".
        QCOMPARE(editor->edit()->text(), QStringLiteral("12.5"));

        // A new value from the owner is followed while unfocused, not while typing.
        editor->setValue(3.456);
        // setValue rounds the shown text to two decimals: 3.456 becomes "3.46".
        QCOMPARE(editor->edit()->text(), QStringLiteral("3.46"));
        editor->edit()->setFocus();
        QTRY_VERIFY(editor->edit()->hasFocus());
        editor->setValue(7);
        // While the field has focus, setValue(7) leaves the typed text unchanged.
        QCOMPARE(editor->edit()->text(), QStringLiteral("3.46"));
    }

    // In continuous mode the callback's return value decides whether a code counts; the field is
    // emptied after every submission, accepted or not, and the page stays open.
    void barcodeContinuousCountsAcceptedCodes() {
        QStringList seen;
        // The callback records every code it sees and refuses only "999".
        ui::BarcodeScannerPage page(true, [&](const QString& code) {
            seen << code;
            return code != QStringLiteral("999");
        });
        page.show();
        page.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        QCOMPARE(page.windowTitle(), QStringLiteral("إدخال الباركود"));
        QCOMPARE(page.submitButton()->text().trimmed().endsWith(QStringLiteral("إضافة")), true);
        QCOMPARE(page.field()->placeholderText(), QStringLiteral("يمكنك استخدام قارئ USB مع لوحة المفاتيح"));
        QVERIFY(page.field()->hasFocus());

        // Only blanks and a direction mark: ignored.
        page.field()->setText(QStringLiteral(" \u200F "));
        QTest::keyClick(page.field(), Qt::Key_Return);
        QVERIFY(seen.isEmpty());
        QCOMPARE(page.status()->text(), QString());

        // Arabic-Indic digits and blanks are normalised before the lookup.
        tavlo::uitest::typeText(page.field(), QStringLiteral(" ١٢٣ 45"));
        QTest::keyClick(page.field(), Qt::Key_Return);
        QCOMPARE(seen, QStringList{"12345"});
        // The number after the bullet is acceptedCount: 1 here, then 2 after "AB-12", since the
        // refused "999" does not count.
        QCOMPARE(page.status()->text(), QStringLiteral("تمت إضافة المنتج • 1"));
        QVERIFY(page.status()->styleSheet().contains("#16A34A"));
        QCOMPARE(page.field()->text(), QString());

        page.field()->setText(QStringLiteral("999"));
        QTest::mouseClick(page.submitButton(), Qt::LeftButton);
        // A refused code shows the not-found message in a different colour from the success
        // message.
        QCOMPARE(page.status()->text(), QStringLiteral("لم يتم العثور على هذا الباركود"));
        QVERIFY(page.status()->styleSheet().contains("#DC2626"));
        QCOMPARE(page.field()->text(), QString());

        // Letters and a hyphen pass through unchanged.
        page.field()->setText(QStringLiteral("AB-12"));
        QTest::keyClick(page.field(), Qt::Key_Return);
        QCOMPARE(page.status()->text(), QStringLiteral("تمت إضافة المنتج • 2"));
        QCOMPARE(page.acceptedCount(), 2);
        QVERIFY(page.isVisible());  // stays open
        QCOMPARE(seen, (QStringList{"12345", "999", "AB-12"}));
    }

    // scanOnce shows the page modally and returns the code; the timer lets the test act on the
    // dialog once the modal loop is running.
    void barcodeSingleModeClosesWithTheCode() {
        std::optional<QString> got;
        // singleShot(0) fires inside scanOnce's event loop, and qWaitFor spins until the page has
        // become the active modal widget.
        QTimer::singleShot(0, [] {
            (void)QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; });
            auto* page = qobject_cast<ui::BarcodeScannerPage*>(QApplication::activeModalWidget());
            QVERIFY(page);
            QVERIFY(page->submitButton()->text().endsWith(QStringLiteral("اعتماد")));
            // The button does nothing while the field is blank.
            QTest::mouseClick(page->submitButton(), Qt::LeftButton);
            QVERIFY(page->isVisible());
            // Digits from two Arabic scripts plus a space come back from scanOnce as "0123".
            page->field()->setText(QStringLiteral("۰۱٢ 3"));
            QTest::mouseClick(page->submitButton(), Qt::LeftButton);
        });
        // Blocks until the page closes; an empty optional would mean it closed without a code.
        got = ui::BarcodeScannerPage::scanOnce(nullptr);
        QVERIFY(got);
        QCOMPARE(*got, QStringLiteral("0123"));
    }
};

QTEST_MAIN(CatalogueEntryTest)
#include "catalogue_entry_test.moc"
