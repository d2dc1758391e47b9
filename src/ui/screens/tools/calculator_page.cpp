/*
 * Builds the calculator screen around one Calculator. The twenty buttons from kKeys and the
 * physical keyboard both lead into press, which forwards the key text to calc_. refresh then
 * copies the calculator's expression and display into the two labels. fitDisplay picks the largest
 * font size at which the display text fits the label's width, and runs after every refresh and
 * resize. keys_ maps each label to its button so key() can look it up.
 */
#include "ui/screens/tools/calculator_page.h"

#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QFontMetrics>
#include <algorithm>

#include "ui/app/ui_text.h"

namespace tavlo::ui {

namespace {
// Row-major, four per row: index i goes to row i / 4, column i % 4, so the 20 keys make 5 rows.
const char* const kKeys[20] = {"C", "⌫", "±", "%", "÷", "7", "8", "9", "×", "4",
                               "5", "6", "-", "1", "2", "3", "+", "0", ".", "="};
// Starting pixel size for the display before fitDisplay shrinks it.
constexpr int kDisplayPixels = 44;
}  // namespace

CalculatorPage::CalculatorPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("calculatorPage"));
    setProperty("tavloPage", true);
    // StrongFocus lets the page take key presses for keyPressEvent; the buttons use NoFocus so a
    // click never takes focus away from it.
    setFocusPolicy(Qt::StrongFocus);
    auto* outer = new QHBoxLayout(this);
    auto* body = new QWidget(this);
    body->setMaximumWidth(460);
    outer->addStretch();
    outer->addWidget(body, 1);
    outer->addStretch();
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 16, 0, 16);
    col->setSpacing(14);

    auto* panel = new QFrame(body);
    panel->setProperty("card", true);
    auto* p = new QVBoxLayout(panel);
    p->setContentsMargins(18, 14, 18, 14);
    expression_ = new QLabel(panel);
    expression_->setObjectName(QStringLiteral("calculatorExpression"));
    expression_->setStyleSheet(QStringLiteral("color: #627284; font-size: 12pt;"));
    display_ = new QLabel(panel);
    display_->setObjectName(QStringLiteral("calculatorDisplay"));
    // A small minimum width lets the layout squeeze the label rather than grow to fit the text;
    // fitDisplay then shrinks the font instead.
    display_->setMinimumWidth(10);
    for (QLabel* l : {expression_, display_}) {
        // Numbers read left to right in both languages.
        l->setLayoutDirection(Qt::LeftToRight);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    p->addWidget(expression_);
    p->addWidget(display_);
    col->addWidget(panel);

    auto* grid = new QGridLayout;
    grid->setSpacing(10);
    for (int i = 0; i < 20; ++i) {
        const QString label = QString::fromUtf8(kKeys[i]);
        auto* b = new QPushButton(label, body);
        // Object names such as key-7 or key-= let each button be found by name.
        b->setObjectName(QStringLiteral("key-") + label);
        b->setFocusPolicy(Qt::NoFocus);
        b->setMinimumSize(72, 58);
        // = gets the operator colours, though Calculator does not treat it as an operator.
        const bool op = label == "+" || label == "-" || label == "×" || label == "÷" || label == "=";
        QString style = QStringLiteral("font-size: 18px; font-weight: bold; border-radius: 14px; ");
        if (op)
            style += QStringLiteral("background: #2563EB; color: #FFFFFF; border: none;");
        else if (label == "C")
            style += QStringLiteral("background: #DC2626; color: #FFFFFF; border: none;");
        else
            style += QStringLiteral("background: #FFFFFF; color: #102A43; border: 1px solid #E6EAF0;");
        b->setStyleSheet(style);
        // The label is captured by value and sent as the key, so the button text is exactly the
        // string Calculator::press matches.
        connect(b, &QPushButton::clicked, this, [this, label] { press(label); });
        // The grid follows the layout direction: first key at the reading start.
        grid->addWidget(b, i / 4, i % 4);
        // All twenty labels differ, so no map entry is overwritten.
        keys_[label] = b;
    }
    col->addLayout(grid);
    col->addStretch();
    // Fills the labels from the calculator's starting state.
    refresh();
}

QString CalculatorPage::display() const { return display_->text(); }
QString CalculatorPage::expression() const { return expression_->text(); }

QPushButton* CalculatorPage::key(const QString& label) const {
    const auto it = keys_.find(label);
    // An unknown label gives nullptr and adds nothing to the map.
    return it == keys_.end() ? nullptr : it->second;
}

void CalculatorPage::press(const QString& key) {
    calc_.press(ss(key));
    refresh();
}

void CalculatorPage::refresh() {
    expression_->setText(qs(calc_.expression()));
    display_->setText(qs(calc_.display()));
    fitDisplay();
}

void CalculatorPage::fitDisplay() {
    // Large heavy type, shrunk until the number fits.
    QFont f = display_->font();
    f.setWeight(QFont::Black);
    int px = kDisplayPixels;
    // Room is at least 80 pixels, even while the label has not been sized by a layout yet.
    const int room = std::max(80, display_->width() - 4);
    // Steps down two pixels at a time, 44, 42 … 14; if none fits, the loop ends at 12 and that
    // size is used unchecked.
    for (; px > 12; px -= 2) {
        f.setPixelSize(px);
        if (QFontMetrics(f).horizontalAdvance(display_->text()) <= room) break;
    }
    f.setPixelSize(px);
    display_->setFont(f);
}

void CalculatorPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Refits after each size change so the font follows the width now available.
    fitDisplay();
}

void CalculatorPage::keyPressEvent(QKeyEvent* event) {
    const QString t = event->text();
    switch (event->key()) {
        case Qt::Key_Return:
        // Enter on both the main keys and the keypad means =.
        case Qt::Key_Enter: press(QStringLiteral("=")); return;
        case Qt::Key_Backspace: press(QStringLiteral("⌫")); return;
        // Delete clears everything, like C.
        case Qt::Key_Delete: press(QStringLiteral("C")); return;
        default: break;
    }
    // * and / become the calculator's × and ÷ keys.
    if (t == QStringLiteral("*")) return press(QStringLiteral("×"));
    if (t == QStringLiteral("/")) return press(QStringLiteral("÷"));
    // Only single characters are handled here: a digit of any script, or one of . + - % =;
    // anything else goes to QWidget.
    if (t.size() == 1 && (t[0].isDigit() || QStringLiteral(".+-%=").contains(t[0]))) {
        // Arabic-Indic digits from an Arabic keyboard count as the same digit.
        const int d = t[0].digitValue();
        // digitValue is -1 for the symbols, which pass through unchanged; an Arabic-Indic seven
        // gives 7 and is pressed as "7".
        return press(d >= 0 ? QString::number(d) : t);
    }
    // Keys not handled here go to the base class, which can pass them on to the parent.
    QWidget::keyPressEvent(event);
}

}  // namespace tavlo::ui
