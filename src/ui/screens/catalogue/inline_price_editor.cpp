/*
 * Builds a one-row price field: a currency label placed before a centred line edit. The edit's
 * validator lets through only the characters matched by allowed(). Each user edit that parses to a
 * number of 0 or more updates value_ and calls onChanged_ at once. Text that does not parse leaves
 * value_ unchanged. While the edit has focus, setValue only stores the value. The event filter
 * selects all text on focus-in and rewrites the text from value_ on focus-out, so a half-typed or
 * rejected entry gives way to the last accepted number.
 */
#include "ui/screens/catalogue/inline_price_editor.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTimer>

#include "text/number_format.h"
#include "text/number_parse.h"
#include "ui/app/fields.h"
#include "ui/app/ui_text.h"

namespace tavlo::ui {

namespace {
// 0-9, the Arabic-Indic digits, ".", ",", the Arabic decimal and thousands separators.
const QRegularExpression& allowed() {
    // Function-local static, built once on first use and shared by the validator and acceptsText,
    // so both apply the same pattern. The anchors with * let an empty string match, so clearing
    // the field is allowed.
    static const QRegularExpression re(QStringLiteral("^[0-9\\x{0660}-\\x{0669}.,\\x{066B}\\x{066C}]*$"));
    return re;
}
}  // namespace

// Checks a whole string against the same pattern the field's validator uses, without needing an
// instance.
bool InlinePriceEditor::acceptsText(const QString& text) { return allowed().match(text).hasMatch(); }

InlinePriceEditor::InlinePriceEditor(double value, const QString& currency, OnChanged onChanged, QWidget* parent)
    : QWidget(parent), value_(value), onChanged_(std::move(onChanged)) {
    setObjectName(QStringLiteral("inlinePriceEditor"));
    // Forced left to right so the currency prefix stays before the digits even inside a
    // right-to-left layout.
    setLayoutDirection(Qt::LeftToRight);
    // Without this attribute, a plain QWidget does not paint the #inlinePriceEditor background and
    // border from the style sheet.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral(
        "QWidget#inlinePriceEditor { background: #FFFFFF; border: 1px solid #E6EAF0; border-radius: 8px; }"
        "QLineEdit { border: none; padding: 2px; background: transparent;"
        " selection-background-color: rgba(37, 99, 235, 89); selection-color: #102A43; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 0, 6, 0);
    row->setSpacing(0);
    prefix_ = new QLabel(currency + QStringLiteral(" "), this);
    prefix_->setStyleSheet(QStringLiteral("color: #627284; background: transparent;"));
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("priceEdit"));
    markAsNumberField(edit_);
    edit_->setAlignment(Qt::AlignCenter);
    // The validator is parented to edit_, so it is deleted together with the field.
    edit_->setValidator(new QRegularExpressionValidator(allowed(), edit_));
    edit_->setMaximumWidth(110);
    row->addStretch();
    row->addWidget(prefix_);
    row->addWidget(edit_);
    row->addStretch();
    // Fills the text from the starting value before the filter is installed and the signals are
    // connected.
    showValue();
    edit_->installEventFilter(this);

    // textEdited fires only for user typing, not for setText, so showValue never feeds back into
    // onChanged_.
    connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
        const auto n = parseNumber(ss(text));
        // Empty text, text parseNumber rejects, and negative numbers are all skipped: value_ keeps
        // the last accepted number and the owner is not called.
        if (n && *n >= 0) {
            value_ = *n;
            if (onChanged_) onChanged_(*n);
        }
    });
    // Enter drops focus, which sends FocusOut to the filter and so redraws the text from value_.
    connect(edit_, &QLineEdit::returnPressed, edit_, [this] { edit_->clearFocus(); });
}

void InlinePriceEditor::showValue() { edit_->setText(qs(fieldNumber(value_))); }

void InlinePriceEditor::setValue(double value) {
    value_ = value;
    // While the edit has focus only value_ changes; the text catches up on the next FocusOut.
    if (!edit_->hasFocus()) showValue();
}

bool InlinePriceEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_) {
        if (event->type() == QEvent::FocusIn) {
            // Selects the whole text once the click has placed the cursor.
            QTimer::singleShot(0, edit_, [e = edit_] { e->selectAll(); });
        } else if (event->type() == QEvent::FocusOut) {
            // Reformats from value_, replacing any partial or unparsed text that was left in the
            // field.
            showValue();
        }
    }
    // Never consumes the event, so the line edit still handles its own focus changes.
    return QWidget::eventFilter(watched, event);
}

}  // namespace tavlo::ui
