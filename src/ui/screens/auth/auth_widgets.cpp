/*
 * Layout helpers for the access pages: a centred card column, and the settings that turn a line
 * edit into a PIN field.
 */
#include "ui/screens/auth/auth_widgets.h"

#include <QFrame>
#include <QHBoxLayout>

namespace tavlo::ui {

QVBoxLayout* centredColumn(QWidget* page, int maxWidth) {
    page->setProperty("tavloPage", true);
    page->setAttribute(Qt::WA_StyledBackground);
    auto* outer = new QVBoxLayout(page);
    auto* row = new QHBoxLayout;
    auto* card = new QFrame(page);
    card->setProperty("card", true);
    card->setMaximumWidth(maxWidth);
    // The minimum is the smaller of maxWidth and 360, so with the default 430 the card ranges from
    // 360 to 430 pixels, and a maxWidth of 300 fixes it at 300.
    card->setMinimumWidth(std::min(maxWidth, 360));
    row->addStretch();
    row->addWidget(card, 1);
    row->addStretch();
    outer->addStretch();
    outer->addLayout(row);
    outer->addStretch();
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(28, 26, 28, 22);
    col->setSpacing(6);
    return col;
}

void makePinField(QLineEdit* edit) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    edit->setLayoutDirection(Qt::LeftToRight);
}

}  // namespace tavlo::ui
