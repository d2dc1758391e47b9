/*
 * Reads a barcode from a keyboard field and either returns it once or passes each code to a
 * callback. submit normalises the typed text. In single mode it stores the code and accepts the
 * dialog. In continuous mode it asks onCode whether the code was taken, counts the accepted ones,
 * shows the result and clears the field for the next code. scanOnce wraps single mode in a modal
 * run.
 */
#include "ui/screens/catalogue/barcode_scanner_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "text/barcode.h"
#include "ui/app/fields.h"
#include "ui/app/theme.h"
#include "ui/app/ui_text.h"
#include "ui/app/widgets.h"

namespace tavlo::ui {

BarcodeScannerPage::BarcodeScannerPage(bool continuous, OnCode onCode, QWidget* parent)
    : QDialog(parent), continuous_(continuous), onCode_(std::move(onCode)) {
    setObjectName(QStringLiteral("barcodeScannerPage"));
    setWindowTitle(QStringLiteral("إدخال الباركود"));
    setLayoutDirection(uiDirection());
    setMinimumWidth(420);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 18, 24, 18);
    auto* title = new QLabel(QStringLiteral("إدخال الباركود"), this);
    title->setStyleSheet(QStringLiteral("font-size: 15pt; font-weight: bold;"));
    alignToStart(title);
    col->addWidget(title);
    col->addWidget(iconLabel(QStringLiteral("▥"), 56, theme::kPrimary, this), 0, Qt::AlignHCenter);

    auto* field = appField(QStringLiteral("الباركود"), false, nullptr, this);
    field_ = field->edit();
    field_->setObjectName(QStringLiteral("barcodeField"));
    field_->setPlaceholderText(QStringLiteral("يمكنك استخدام قارئ USB مع لوحة المفاتيح"));
    col->addWidget(field);

    submit_ = new QPushButton(QStringLiteral("✓  ") + (continuous ? QStringLiteral("إضافة") : QStringLiteral("اعتماد")),
                              this);
    submit_->setObjectName(QStringLiteral("submitButton"));
    // With auto-default off, the Enter a reader sends in the field goes only through
    // returnPressed, instead of also pressing this button as the dialog's default.
    submit_->setAutoDefault(false);
    makePrimary(submit_);
    col->addWidget(submit_);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("scanStatus"));
    status_->setAlignment(Qt::AlignCenter);
    col->addWidget(status_);

    connect(field_, &QLineEdit::returnPressed, this, &BarcodeScannerPage::submit);
    connect(submit_, &QPushButton::clicked, this, [this] {
        // The button ignores an empty or blank field; Enter goes straight to submit, which drops
        // such input after normalising it.
        if (!field_->text().trimmed().isEmpty()) submit();
    });
    field_->setFocus();
}

void BarcodeScannerPage::submit() {
    const QString code = qs(normalizeBarcode(ss(field_->text())));
    if (code.isEmpty()) return;  // blanks and direction marks only
    if (!continuous_) {
        code_ = code;
        // The code is stored before accept, so code() already holds it when exec returns.
        accept();
        return;
    }
    // With no callback, every code is treated as not found.
    const bool accepted = onCode_ && onCode_(code);
    if (accepted) {
        // The count appears in the message, e.g. after three accepted codes the status ends with
        // 3.
        ++count_;
        status_->setText(QStringLiteral("تمت إضافة المنتج • ") + QString::number(count_));
        status_->setStyleSheet(QStringLiteral("color: #16A34A; font-weight: bold;"));
    } else {
        status_->setText(QStringLiteral("لم يتم العثور على هذا الباركود"));
        status_->setStyleSheet(QStringLiteral("color: #DC2626; font-weight: bold;"));
    }
    // The field is cleared whether or not the code was found, ready for the next scan.
    field_->clear();
    field_->setFocus();
}

std::optional<QString> BarcodeScannerPage::scanOnce(QWidget* parent) {
    // Built on the stack with no callback, which single mode never calls.
    BarcodeScannerPage page(false, {}, parent);
    // Any close other than accept, Escape for example, gives none.
    if (page.exec() != QDialog::Accepted) return std::nullopt;
    return page.code();
}

}  // namespace tavlo::ui
