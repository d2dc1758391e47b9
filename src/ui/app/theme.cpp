/*
 * Applies the single light theme to the whole application. apply sets the font, then a palette
 * built from the theme colours, then the style sheet. The style sheet matches widgets by object
 * name (titleBar, pageHeaderTitle, messageBar, and others) and by dynamic properties (tavloPage,
 * card, primary, muted) that other files set on their widgets.
 */
#include "ui/app/theme.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStringList>

namespace tavlo::ui::theme {

void applyFont(QApplication& app) {
    // Qt tries the listed families in order, so glyphs missing from the first font are taken from
    // the next one that has them.
    QFont font(QStringLiteral("Noto Sans Arabic UI"));
    font.setFamilies({QStringLiteral("Noto Sans Arabic UI"), QStringLiteral("Noto Sans UI"),
                      QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")});
    // Other widgets size their fonts relative to this base, for example by adding 3 or 8 points
    // for titles.
    font.setPointSize(10);
    app.setFont(font);
}

QString styleSheet() {
    // Property selectors are matched when a widget is polished; a widget whose property changes
    // after that must be repolished, as makePrimary does.
    return QStringLiteral(R"(
QWidget#tavloRoot, QWidget[tavloPage="true"] { background: #F6F8FB; }
QLabel { color: #102A43; }
QFrame[card="true"] { background: #FFFFFF; border: 1px solid #E6EAF0; border-radius: 16px; }
QLineEdit, QPlainTextEdit {
  background: #FFFFFF; border: 1px solid #E6EAF0; border-radius: 10px; padding: 7px 10px; color: #102A43;
  selection-background-color: #2563EB; selection-color: #FFFFFF;
}
QLineEdit { lineedit-password-character: 8226; }
QLineEdit:focus, QPlainTextEdit:focus { border: 1px solid #2563EB; }
QPushButton {
  background: #FFFFFF; border: 1px solid #E6EAF0; border-radius: 10px; padding: 8px 16px; color: #102A43;
}
QPushButton:hover { border-color: #2563EB; }
QPushButton[primary="true"] { background: #2563EB; color: #FFFFFF; border: 1px solid #2563EB; font-weight: bold; }
QPushButton[primary="true"]:disabled { background: #93B4F5; border-color: #93B4F5; }
QPushButton:disabled { color: #9AA5B1; }
QWidget#titleBar { background: #F6F8FB; }
QLabel#titleBarTitle { color: #102A43; font-size: 16pt; font-weight: bold; }
QLabel#pageHeaderTitle { color: #102A43; font-size: 20pt; font-weight: 900; }
QLabel#pageHeaderSubtitle, QLabel[muted="true"] { color: #627284; }
QLabel#messageBar { background: #102A43; color: #FFFFFF; border-radius: 8px; padding: 10px 16px; }
QCheckBox { color: #102A43; }
QDialog { background: #FFFFFF; }
)");
}

void apply(QApplication& app) {
    applyFont(app);
    QPalette p = app.palette();
    // Palette colours are used wherever no style sheet rule sets a colour.
    p.setColor(QPalette::Window, kPage);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, kPage);
    p.setColor(QPalette::Button, Qt::white);
    p.setColor(QPalette::WindowText, kNavy);
    p.setColor(QPalette::Text, kNavy);
    p.setColor(QPalette::ButtonText, kNavy);
    p.setColor(QPalette::Highlight, kPrimary);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, kGrey);
    app.setPalette(p);
    // The style sheet is applied last, after the font and palette are in place.
    app.setStyleSheet(styleSheet());
}

}  // namespace tavlo::ui::theme
