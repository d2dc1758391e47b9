// The counter calculator: its state machine over key sequences, and the
// screen's keys, colours and left-to-right display in both languages.

#include <QLabel>
#include <QPushButton>

#include "ui/app/ui_text.h"
#include "ui/screens/tools/calculator.h"
#include "ui/screens/tools/calculator_page.h"
#include "ui_fixture.h"

using namespace tavlo;

// sequences drives the Calculator model alone, by key strings; screen drives the CalculatorPage
// widget through clicks and typed keys.
class CalculatorTest : public QObject {
    Q_OBJECT

private slots:
    // Each row holds the keys in the order pressed, the expected main display, and the expression
    // line above it; an empty expression means no line is shown.
    void sequences_data() {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("expression");
        // Key sequences as a cashier presses them.
        QTest::newRow("7 + 8 =") << QStringList{"7", "+", "8", "="} << "15" << "7 + 8 =";
        // 999 + 1 gives 1000, which the display shows with a grouping comma as "1,000".
        QTest::newRow("999 + 1 =") << QStringList{"9", "9", "9", "+", "1", "="} << "1,000" << "999 + 1 =";
        // Continuing from the "1,000" result, + 5 = gives 1,005, so the comma is read as grouping
        // and not as a decimal point; the expression line shows "1,000 + 5 =".
        QTest::newRow("separator is not a decimal point")
            << QStringList{"9", "9", "9", "+", "1", "=", "+", "5", "="} << "1,005" << "1,000 + 5 =";
        // Pressing × evaluates the pending addition first, so keys work left to right without
        // precedence: 2 + 3 × 4 = is (2+3)×4 = 20, not 14.
        QTest::newRow("2 + 3 × shows 5") << QStringList{"2", "+", "3", "×"} << "5" << "5 ×";
        QTest::newRow("2 + 3 × 4 =") << QStringList{"2", "+", "3", "×", "4", "="} << "20" << "5 × 4 =";
        // Division by zero puts the error word on the display and the reason on the expression
        // line; a digit pressed next starts a new number while the reason line stays.
        QTest::newRow("divide by zero") << QStringList{"5", "÷", "0", "="} << "خطأ" << "لا يمكن القسمة على صفر";
        QTest::newRow("digit after error starts anew") << QStringList{"5", "÷", "0", "=", "7"} << "7"
                                                       << "لا يمكن القسمة على صفر";
        // An operator pressed after ÷ 0 also evaluates the division and stops on the error.
        QTest::newRow("chained divide by zero stops")
            << QStringList{"8", "÷", "0", "+"} << "خطأ" << "لا يمكن القسمة على صفر";
        // The second point is ignored, giving 1.5; a point right after an operator starts a new
        // number as "0.".
        QTest::newRow("two points") << QStringList{"1", ".", ".", "5"} << "1.5" << "";
        QTest::newRow("point after operator") << QStringList{"3", "+", "."} << "0." << "3 +";
        QTest::newRow("backspace on one digit") << QStringList{"7", "⌫"} << "0" << "";
        QTest::newRow("backspace") << QStringList{"1", "2", "3", "⌫"} << "12" << "";
        // % divides the entry by 100, so 50 becomes 0.5, and ± then negates it to -0.5.
        QTest::newRow("percent") << QStringList{"5", "0", "%"} << "0.5" << "";
        QTest::newRow("percent then sign") << QStringList{"5", "0", "%", "±"} << "-0.5" << "";
        // = pressed right after an operator reuses the shown value as the second operand: 5 × = is
        // 5 × 5 = 25.
        QTest::newRow("square with =") << QStringList{"5", "×", "="} << "25" << "5 × 5 =";
        // A repeated = applies the last operation to the result again: 2 + 3 = gives 5, then =
        // gives 5 + 3 = 8.
        QTest::newRow("repeat =") << QStringList{"2", "+", "3", "=", "="} << "8" << "5 + 3 =";
        // Results keep two decimals: 1 ÷ 3 shows 0.33, and × 3 then works on 0.33 and gives 0.99,
        // not 1.
        QTest::newRow("two decimals carried") << QStringList{"1", "÷", "3", "="} << "0.33" << "1 ÷ 3 =";
        QTest::newRow("carried precision") << QStringList{"1", "÷", "3", "=", "×", "3", "="} << "0.99"
                                           << "0.33 × 3 =";
        // C also forgets the operation kept for repeating, so a following = leaves 0 with no
        // expression.
        QTest::newRow("clear forgets repeat") << QStringList{"2", "+", "3", "=", "C", "="} << "0" << "";
        QTest::newRow("subtract below zero") << QStringList{"3", "-", "5", "="} << "-2" << "3 - 5 =";
        QTest::newRow("= without operator") << QStringList{"4", "="} << "4" << "";
        // A second operator pressed before any digit replaces the first one: 4 + - 1 = is worked
        // as 4 - 1 = 3.
        QTest::newRow("operator change") << QStringList{"4", "+", "-", "1", "="} << "3" << "4 - 1 =";
    }

    void sequences() {
        QFETCH(QStringList, keys);
        QFETCH(QString, display);
        QFETCH(QString, expression);
        // A fresh Calculator for each row; press takes the key's UTF-8 text, the same labels the
        // page's buttons carry.
        Calculator calc;
        for (const auto& k : keys) calc.press(k.toStdString());
        QCOMPARE(QString::fromStdString(calc.display()), display);
        QCOMPARE(QString::fromStdString(calc.expression()), expression);
    }

    void screen_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("ar") << "ar";
        QTest::newRow("en") << "en";
    }

    void screen() {
        QFETCH(QString, language);
        // The language is set before the page is built, and the window takes its direction from
        // it.
        ui::setUiLanguage(language.toStdString());
        CalculatorPageHost host;
        auto* page = host.page;
        host.window.setLayoutDirection(ui::uiDirection());
        host.window.show();
        host.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host.window));
        QCOMPARE(page->display(), QStringLiteral("0"));
        // Each click goes to the button that key() finds by its label.
        for (const char* k : {"7", "+", "8", "="}) QTest::mouseClick(page->key(QString::fromUtf8(k)), Qt::LeftButton);
        QCOMPARE(page->display(), QStringLiteral("15"));
        QCOMPARE(page->expression(), QStringLiteral("7 + 8 ="));
        // The display reads left to right in both languages.
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("calculatorDisplay"))->layoutDirection(), Qt::LeftToRight);
        // Four keys a row in the reading direction: "C" at the reading start,
        // "%" at the end, "÷" starting the second row.
        const QPoint c = page->key("C")->geometry().center();
        // C and % share one row; in English C lies left of %, in Arabic right of it, and ÷ sits
        // under C one row lower.
        const QPoint percent = page->key("%")->geometry().center();
        const QPoint divide = page->key("÷")->geometry().center();
        QCOMPARE(c.y(), percent.y());
        QVERIFY(language == "en" ? c.x() < percent.x() : c.x() > percent.x());
        QCOMPARE(divide.x(), c.x());
        QVERIFY(divide.y() > c.y());
        // The colours are read from each button's own style sheet: = and C each carry their own
        // colour, and digits carry the paired colours of the third check.
        QVERIFY(page->key("=")->styleSheet().contains("#2563EB"));
        QVERIFY(page->key("C")->styleSheet().contains("#DC2626"));
        QVERIFY(page->key("7")->styleSheet().contains("#FFFFFF; color: #102A43"));
        // Typed keys, Arabic-Indic digits included.
        page->setFocus();
        // Arabic-Indic six, "*" and Arabic-Indic seven followed by Return give 42, so typed digits
        // are converted and "*" is taken as multiply.
        tavlo::uitest::typeText(page, QStringLiteral("٦*٧"));
        QTest::keyClick(page, Qt::Key_Return);
        QCOMPARE(page->display(), QStringLiteral("42"));
    }

private:
    // Holds the page in a plain 500×600 window so the geometry checks see a laid-out page; the
    // window owns the page through its parent pointer.
    struct CalculatorPageHost {
        QWidget window;
        ui::CalculatorPage* page;
        CalculatorPageHost() : page(new ui::CalculatorPage(&window)) { window.resize(500, 600); page->resize(500, 600); }
    };
};

QTEST_MAIN(CalculatorTest)
#include "calculator_test.moc"
