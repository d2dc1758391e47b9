/*
 * Builds the keyboard shortcut help dialog from a fixed table of key and meaning rows.
 * keyboardHelpRows holds that table for the program's whole run, and the dialog constructor lays
 * out a header, one line per table row in table order, and a Close button. Each meaning is chosen
 * with tavlo::tr while the dialog is being built, so the dialog shows whichever interface language
 * was active when it was opened.
 */
#include "ui/app/keyboard_help.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/app/theme.h"
#include "ui/app/ui_text.h"
#include "ui/app/widgets.h"

namespace tavlo::ui {

// A function-local static is built once on first call, so the returned reference stays valid for
// the program's lifetime. Each row holds the key text, then the Arabic meaning, then the English
// meaning.
const std::vector<ShortcutHelpRow>& keyboardHelpRows() {
    static const std::vector<ShortcutHelpRow> rows = {
        {"F1", "نقطة البيع", "Point of sale"},
        {"F2 / Ctrl+N", "فاتورة بيع جديدة", "New sales invoice"},
        {"F3", "فواتير البيع", "Sales invoices"},
        {"F4", "التركيز على بحث المنتج", "Focus product search"},
        {"F5", "تحديث بيانات نقطة البيع", "Refresh POS data"},
        {"F6", "المنتجات", "Products"},
        {"F7", "العملاء", "Customers"},
        {"F8", "التبديل بين التجزئة والجملة", "Toggle retail / wholesale"},
        {"F9", "الدفع وحفظ الفاتورة", "Pay and save invoice"},
        {"F10", "المشتريات", "Purchases"},
        {"Ctrl+W", "إغلاق الفاتورة الفارغة الحالية", "Close current empty invoice"},
        {"Enter", "إضافة نتيجة الباركود المطابقة", "Add exact barcode match"},
        {"Esc", "مسح البحث", "Clear search"},
        {"F12", "عرض هذه المساعدة", "Show this help"},
    };
    return rows;
}

KeyboardHelpDialog::KeyboardHelpDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("keyboardHelp"));
    setWindowTitle(tavlo::tr("اختصارات لوحة المفاتيح", "Keyboard shortcuts"));
    setLayoutDirection(uiDirection());
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(22, 18, 22, 16);

    auto* head = new QHBoxLayout;
    head->addWidget(iconLabel(QStringLiteral("⌨"), 24, theme::kPrimary, this));
    auto* title = new QLabel(tavlo::tr("اختصارات لوحة المفاتيح", "Keyboard shortcuts"), this);
    QFont f = title->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 3);
    title->setFont(f);
    head->addWidget(title);
    head->addStretch();
    col->addLayout(head);

    auto* list = new QWidget(this);
    // A fixed width keeps the list from stretching with the dialog, so rows stay compact.
    list->setFixedWidth(470);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 8, 0, 8);
    rows->setSpacing(6);
    for (const auto& r : keyboardHelpRows()) {
        auto* line = new QWidget(list);
        line->setObjectName(QStringLiteral("shortcutRow"));
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        auto* key = new QLabel(QString::fromUtf8(r.key), line);
        key->setObjectName(QStringLiteral("shortcutKey"));
        key->setLayoutDirection(Qt::LeftToRight);
        // Plain text makes the label show the key exactly as written, with no rich-text
        // interpretation.
        key->setTextFormat(Qt::PlainText);
        // Key names read left to right even in the Arabic layout.
        key->setText(QChar(0x2066) + key->text() + QChar(0x2069));
        key->setAlignment(Qt::AlignCenter);
        // The shared minimum width makes every key badge start at the same width, so the meaning
        // column lines up across rows.
        key->setMinimumWidth(110);
        key->setStyleSheet(QStringLiteral(
            "background: #EEF2F7; border: 1px solid #E6EAF0; border-radius: 8px; padding: 3px 8px; "
            "font-family: 'DejaVu Sans Mono'; font-weight: bold;"));
        auto* meaning = new QLabel(tavlo::tr(r.ar, r.en), line);
        meaning->setObjectName(QStringLiteral("shortcutMeaning"));
        h->addWidget(key);
        // A stretch factor of 1 gives all the leftover row width to the meaning, not to the key
        // badge.
        h->addWidget(meaning, 1);
        rows->addWidget(line);
    }
    col->addWidget(list);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = new QPushButton(tavlo::tr("إغلاق", "Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    // Close accepts the dialog; nothing else in the dialog returns a result.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    col->addLayout(buttons);
}

}  // namespace tavlo::ui
