// The common building blocks: the message bar strips error-kind prefixes,
// the confirmation dialog answers true only for "متابعة", the retail-price
// field shows its live margin, number fields stay left to right, and the
// space-bar test tells text fields from number fields.

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/app/dialogs.h"
#include "ui/app/fields.h"
#include "ui/app/ui_text.h"
#include "ui_fixture.h"

using namespace tavlo;

// Widget-only tests with no store; each slot builds its own host window and sets up whatever
// dialogs it needs.
class CommonWidgetsTest : public QObject {
    Q_OBJECT

private:
    // Answers the next confirmation dialog with `how` once it is shown.
    static void answerNextDialog(const QString& how) {
        // singleShot(0) runs the lambda inside the dialog's own event loop, after the call under
        // test has blocked; qWaitFor polls until a visible modal dialog exists.
        QTimer::singleShot(0, [how] {
            QDialog* d = nullptr;
            (void)QTest::qWaitFor([&] {
                d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                return d && d->isVisible();
            });
            QVERIFY(d);
            // "continue" and "cancel" click the buttons by object name, "escape" sends Escape, and
            // any other value closes the window.
            if (how == "continue")
                QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("continueButton")), Qt::LeftButton);
            else if (how == "cancel")
                QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
            else if (how == "escape")
                QTest::keyClick(d, Qt::Key_Escape);
            else
                d->close();  // the window's close button
        });
    }

private slots:
    void initTestCase() { ui::setUiLanguage("ar"); }

    // Each row holds the raw text and what the bar must show; the prefixes "Exception: ", "Invalid
    // argument(s): ", "Invalid argument: " and "Bad state: " are removed.
    void showMessageStripsErrorPrefixes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "الفاتورة غير موجودة" << "الفاتورة غير موجودة";
        QTest::newRow("exception") << "Exception: لا يمكن حفظ فاتورة فارغة" << "لا يمكن حفظ فاتورة فارغة";
        QTest::newRow("invalid argument(s)") << "Invalid argument(s): الكمية غير صحيحة" << "الكمية غير صحيحة";
        QTest::newRow("invalid argument") << "Invalid argument: الكمية غير صحيحة" << "الكمية غير صحيحة";
        QTest::newRow("bad state") << "Bad state: المخزون غير كاف" << "المخزون غير كاف";
        // Only the first occurrence of a prefix goes, so "Exception: Exception: x" keeps one.
        QTest::newRow("only the first of each") << "Exception: Exception: x" << "Exception: x";
        // A prefix in the middle of the text is cut out too, and the text before it is kept.
        QTest::newRow("inside a longer text") << "تعذر الحفظ: Bad state: مغلق" << "تعذر الحفظ: مغلق";
    }

    void showMessageStripsErrorPrefixes() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // The bar is asked for from a child but must be parented to the top-level window and
        // placed in its lower half.
        QWidget window;
        window.resize(600, 400);
        auto* child = new QWidget(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // showMessage returns the label it put up, which lets the test inspect it.
        QLabel* bar = ui::showMessage(child, text);
        QVERIFY(bar);
        QCOMPARE(bar->text(), shown);
        QCOMPARE(bar->parentWidget(), &window);
        QVERIFY(bar->isVisible());
        // The bar sits at the bottom of the window.
        QVERIFY(bar->geometry().bottom() <= window.height());
        QVERIFY(bar->geometry().top() > window.height() / 2);
    }

    // A second message replaces the first rather than stacking; the bar deletes itself later,
    // watched through a QPointer that becomes null on deletion.
    void messageBarIsReplacedAndGoesAwayByItself() {
        QWidget window;
        window.resize(600, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ui::showMessage(&window, QStringLiteral("أولى"));
        QLabel* next = ui::showMessage(&window, QStringLiteral("ثانية"));
        QCOMPARE(window.findChildren<QLabel*>(QStringLiteral("messageBar")).size(), 1);
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("messageBar"))->text(), QStringLiteral("ثانية"));
        QPointer<QLabel> guard(next);
        // At half of kMessageMillis the bar must still exist; it must then be gone within
        // kMessageMillis plus 3 seconds.
        QTest::qWait(ui::kMessageMillis / 2);
        QVERIFY(!guard.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), ui::kMessageMillis + 3000);
    }

    // Only the continue button yields true; cancel, Escape and closing the window all yield false.
    void confirmationAnswersTrueOnlyForContinue_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("answer");
        QTest::newRow("continue") << "continue" << true;
        QTest::newRow("cancel") << "cancel" << false;
        QTest::newRow("escape") << "escape" << false;
        QTest::newRow("closed") << "close" << false;
    }

    void confirmationAnswersTrueOnlyForContinue() {
        QFETCH(QString, how);
        QFETCH(bool, answer);
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // askConfirmation and confirm are checked with the same answer; answerNextDialog is armed
        // before each call because each singleShot fires only once.
        answerNextDialog(how);
        QCOMPARE(ui::askConfirmation(&window, QStringLiteral("حذف الفاتورة؟")), answer);
        answerNextDialog(how);
        QCOMPARE(ui::confirm(&window, QStringLiteral("حذف الفاتورة؟")), answer);
    }

    void confirmationTexts() {
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QString title, cancel, proceed, message;
        // The dialog's texts are read from inside its loop, then it is rejected so that confirm
        // returns.
        QTimer::singleShot(0, [&] {
            (void)QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; });
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            title = d->windowTitle();
            cancel = d->findChild<QPushButton*>(QStringLiteral("cancelButton"))->text();
            proceed = d->findChild<QPushButton*>(QStringLiteral("continueButton"))->text();
            message = d->findChild<QLabel*>(QStringLiteral("confirmationMessage"))->text();
            d->reject();
        });
        ui::confirm(&window, QStringLiteral("متأكد؟"));
        QCOMPARE(title, QStringLiteral("تأكيد"));
        QCOMPARE(cancel, QStringLiteral("إلغاء"));
        QCOMPARE(proceed, QStringLiteral("متابعة"));
        QCOMPARE(message, QStringLiteral("متأكد؟"));
    }

    // Each row holds the typed price and cost, the expected margin text, which is empty when
    // hidden, and whether the negative colour is expected; the margin is (price - cost) / cost,
    // shown signed with one decimal.
    void retailMargin_data() {
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("cost");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("negative");
        // An empty, zero or negative cost shows no margin at all.
        QTest::newRow("empty cost") << "10" << "" << "" << false;
        QTest::newRow("cost 0") << "10" << "0" << "" << false;
        QTest::newRow("negative cost") << "10" << "-5" << "" << false;
        // Cost 8 and price 10 give (10 - 8) / 8 = 0.25, shown as "+25.0%".
        QTest::newRow("cost 8 price 10") << "10" << "8" << "+25.0%" << false;
        QTest::newRow("12.5 over 10") << "12.5" << "10" << "+25.0%" << false;
        // 9 over a cost of 10 gives (9 - 10) / 10 = -0.1, shown as "-10.0%" in the negative
        // colour.
        QTest::newRow("9 over 10") << "9" << "10" << "-10.0%" << true;
        QTest::newRow("equal") << "10" << "10" << "+0.0%" << false;
        // An empty price reads as 0: (0 - 10) / 10 gives "-100.0%".
        QTest::newRow("empty price") << "" << "10" << "-100.0%" << true;
        // Arabic-Indic digits and a comma decimal are both read as 12.5, giving the same +25.0% as
        // "12.5".
        QTest::newRow("arabic-indic price") << "١٢٫٥" << "10" << "+25.0%" << false;
        QTest::newRow("comma decimal") << "12,5" << "10" << "+25.0%" << false;
    }

    void retailMargin() {
        QFETCH(QString, price);
        QFETCH(QString, cost);
        QFETCH(QString, suffix);
        QFETCH(bool, negative);
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        // The true argument makes this a number field, the kind the next slot shows staying left
        // to right.
        auto* costField = ui::appField(QStringLiteral("سعر الشراء"), true, nullptr, &host);
        // The price field is tied to the cost field's edit, so its margin follows typing in either
        // field.
        auto* priceField = ui::retailSalePriceField(costField->edit(), QString(), &host);
        layout->addWidget(costField);
        layout->addWidget(priceField);
        host.show();
        QCOMPARE(priceField->label()->text(), QStringLiteral("سعر بيع التجزئة"));
        // Typed into the fields: the margin follows each change at once.
        tavlo::uitest::typeText(costField->edit(), cost);
        tavlo::uitest::typeText(priceField->edit(), price);
        QCOMPARE(priceField->marginLabel()->text(), suffix);
        // The label is visible only when it has text; one colour marks zero or positive margins
        // and another marks negative ones.
        QCOMPARE(priceField->marginLabel()->isVisible(), !suffix.isEmpty());
        if (!suffix.isEmpty())
            QVERIFY(priceField->marginLabel()->styleSheet().contains(negative ? "#DC2626" : "#2563EB"));
    }

    // In a right-to-left host, text fields follow the host while number fields are forced left to
    // right and aligned right.
    void numberFieldsStayLeftToRightAndSelectAll() {
        ui::setUiLanguage("ar");
        QWidget host;
        host.setLayoutDirection(Qt::RightToLeft);
        auto* layout = new QVBoxLayout(&host);
        auto* text = ui::appField(QStringLiteral("اسم المنتج"), false, nullptr, &host);
        auto* number = ui::appField(QStringLiteral("الكمية"), true, nullptr, &host);
        layout->addWidget(text);
        layout->addWidget(number);
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        QCOMPARE(text->edit()->layoutDirection(), Qt::RightToLeft);
        QCOMPARE(number->edit()->layoutDirection(), Qt::LeftToRight);
        QVERIFY(number->edit()->alignment() & Qt::AlignRight);
        // The field's layout keeps a bottom margin of 10.
        QCOMPARE(text->layout()->contentsMargins().bottom(), 10);

        // Focus in a text field: a space is a character; in a number field or
        // nowhere it is free for the screen's quick action.
        number->edit()->setText(QStringLiteral("125"));
        text->edit()->setFocus();
        QTRY_VERIFY(text->edit()->hasFocus());
        QVERIFY(ui::focusedFieldNeedsSpaceCharacter());
        number->edit()->setFocus();
        QTRY_VERIFY(number->edit()->hasFocus());
        QVERIFY(!ui::focusedFieldNeedsSpaceCharacter());
        QTRY_COMPARE(number->edit()->selectedText(), QStringLiteral("125"));
        // A read-only text field no longer needs the space either, and with no field focused the
        // answer is false.
        text->edit()->setReadOnly(true);
        text->edit()->setFocus();
        QTRY_VERIFY(text->edit()->hasFocus());
        QVERIFY(!ui::focusedFieldNeedsSpaceCharacter());
        number->edit()->clearFocus();
        text->edit()->clearFocus();
        QVERIFY(!ui::focusedFieldNeedsSpaceCharacter());
    }

    // The suffix widget given to appField is reparented to the field, while the label keeps its
    // own text.
    void labelSuffixSitsBesideTheLabel() {
        QWidget host;
        auto* suffix = new QLabel(QStringLiteral("*"));
        auto* field = ui::appField(QStringLiteral("الاسم"), false, suffix, &host);
        QCOMPARE(suffix->parentWidget(), field);
        QCOMPARE(field->label()->text(), QStringLiteral("الاسم"));
    }

    // Only "en" in lower case selects English; "EN" falls back to the Arabic text and right to
    // left.
    void uiTrFollowsTheLanguage() {
        ui::setUiLanguage("en");
        // tr takes the Arabic text first and the English second, and returns the one for the
        // current language.
        QCOMPARE(tavlo::tr("نعم", "Yes"), QStringLiteral("Yes"));
        QCOMPARE(ui::uiDirection(), Qt::LeftToRight);
        ui::setUiLanguage("EN");
        QCOMPARE(tavlo::tr("نعم", "Yes"), QStringLiteral("نعم"));
        QCOMPARE(ui::uiDirection(), Qt::RightToLeft);
    }
};

QTEST_MAIN(CommonWidgetsTest)
#include "common_widgets_test.moc"
