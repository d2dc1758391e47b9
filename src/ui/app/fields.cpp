/*
 * Builds labelled entry fields. A number field is marked by a dynamic property and given
 * left-to-right layout and decimal input hints. It also selects all its text on focus through an
 * event filter. The retail price field adds a margin label as the label suffix and recomputes it
 * whenever its own text or the cost editor's text changes. isNumberField and
 * focusedFieldNeedsSpaceCharacter read the same marks to decide where a space typed by the user
 * belongs.
 */
#include "ui/app/fields.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "text/number_parse.h"
#include "ui/app/ui_text.h"
#include "ui/app/widgets.h"

namespace tavlo::ui {

namespace {
// Name of the dynamic property that marks a number editor.
constexpr const char* kNumberProperty = "tavloNumberField";

// Created without a parent; the AppField constructor reparents it as the label suffix. The
// subclass then finds it again by this object name.
QLabel* newMarginLabel() {
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("marginLabel"));
    return label;
}
}  // namespace

void markAsNumberField(QLineEdit* edit) {
    edit->setProperty(kNumberProperty, true);
    edit->setLayoutDirection(Qt::LeftToRight);
    // The text sits at the right edge even though the direction is left to right.
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
}

// Counts as a number field if it carries the property, is a spin box, sits directly inside one (as
// a spin box's own editor does), or has digit or formatted-number input hints.
bool isNumberField(const QWidget* widget) {
    if (!widget) return false;
    if (widget->property(kNumberProperty).toBool()) return true;
    if (qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget->parentWidget()))
        return true;
    const auto hints = widget->inputMethodHints();
    return (hints & (Qt::ImhDigitsOnly | Qt::ImhFormattedNumbersOnly)) != 0;
}

AppField::AppField(const QString& label, bool number, QWidget* labelSuffix, QWidget* parent)
    : QWidget(parent), number_(number) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 10);
    col->setSpacing(4);
    // A label that starts with Latin letters ("PIN *") still reads in the
    // interface's order.
    const bool latinFirst = !label.isEmpty() && label.front().script() == QChar::Script_Latin;
    label_ = new QLabel(latinFirst ? inReadingOrder(label) : label, this);
    label_->setObjectName(QStringLiteral("fieldLabel"));
    alignToStart(label_);
    if (labelSuffix) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(label_);
        labelSuffix->setParent(this);
        row->addWidget(labelSuffix);
        row->addStretch();
        col->addLayout(row);
    } else {
        col->addWidget(label_);
    }
    edit_ = new QLineEdit(this);
    // The buddy gives the label's mnemonic key to the editor.
    label_->setBuddy(edit_);
    if (number) {
        markAsNumberField(edit_);
        // The filter is installed only on number editors, so eventFilter only ever fires for them.
        edit_->installEventFilter(this);
    } else {
        edit_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    }
    col->addWidget(edit_);
}

bool AppField::eventFilter(QObject* watched, QEvent* event) {
    // A number field selects its whole content when it gets the focus (after
    // the click that gave it the focus has placed the cursor).
    if (watched == edit_ && event->type() == QEvent::FocusIn)
        QTimer::singleShot(0, edit_, [e = edit_] { e->selectAll(); });
    return QWidget::eventFilter(watched, event);
}

AppField* appField(const QString& label, bool number, QWidget* labelSuffix, QWidget* parent) {
    return new AppField(label, number, labelSuffix, parent);
}

Margin retailMargin(const QString& priceText, const QString& costText) {
    const double price = parseNumber(ss(priceText)).value_or(0);
    const double cost = parseNumber(ss(costText)).value_or(0);
    // This refuses zero, negative and NaN costs alike.
    if (!(cost > 0)) return {};
    // Example: price 125 and cost 100 give 25, shown as "+25.0%". Price 90 gives -10, shown as
    // "-10.0%" because the minus sign comes from the number itself.
    const double margin = (price - cost) / cost * 100;
    Margin m;
    m.negative = margin < 0;
    m.text = (m.negative ? QString() : QStringLiteral("+")) + QString::number(margin, 'f', 1) + QStringLiteral("%");
    return m;
}

RetailSalePriceField::RetailSalePriceField(QLineEdit* cost, const QString& label, QWidget* parent)
    : AppField(label.isEmpty() ? QStringLiteral("سعر بيع التجزئة") : label, true, newMarginLabel(), parent), cost_(cost) {
    // This is the suffix label passed to the base constructor, which is now a child of this field.
    margin_ = findChild<QLabel*>(QStringLiteral("marginLabel"));
    margin_->setLayoutDirection(Qt::LeftToRight);
    connect(edit(), &QLineEdit::textChanged, this, [this] { refresh(); });
    // With no cost editor the cost text is empty, which reads as 0, so no margin is ever shown.
    if (cost_) connect(cost_, &QLineEdit::textChanged, this, [this] { refresh(); });
    refresh();
}

void RetailSalePriceField::refresh() {
    const Margin m = retailMargin(edit()->text(), cost_ ? cost_->text() : QString());
    margin_->setText(m.text);
    margin_->setVisible(!m.text.isEmpty());
    margin_->setStyleSheet(m.negative ? QStringLiteral("color: #DC2626; font-weight: bold;")
                                      : QStringLiteral("color: #2563EB; font-weight: bold;"));
}

RetailSalePriceField* retailSalePriceField(QLineEdit* cost, const QString& label, QWidget* parent) {
    return new RetailSalePriceField(cost, label, parent);
}

bool focusedFieldNeedsSpaceCharacter() {
    QWidget* w = QApplication::focusWidget();
    if (!w) return false;
    if (isNumberField(w)) return false;
    // An editable plain line, rich text or plain text editor needs the space; read-only editors,
    // other widgets and number fields do not.
    if (auto* line = qobject_cast<QLineEdit*>(w)) return !line->isReadOnly();
    if (auto* text = qobject_cast<QTextEdit*>(w)) return !text->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) return !plain->isReadOnly();
    return false;
}

}  // namespace tavlo::ui
