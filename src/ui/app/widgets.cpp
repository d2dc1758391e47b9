/*
 * Provides shared building blocks for the screens: glyph labels, direction-aware alignment,
 * primary-button styling, and three widgets (page header, empty state and menu tile). Each of them
 * reads the interface language through uiIsEnglish when it is built, so a widget built before a
 * language change keeps its old alignment and arrows until it is rebuilt. MenuTile stores the
 * callback given by its creator and runs it on a left-button release inside the tile, or on
 * Return, Enter or Space.
 */
#include "ui/app/widgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/app/theme.h"
#include "ui/app/ui_text.h"

namespace tavlo::ui {

// The glyph always uses DejaVu Sans at a pixel size, whatever the application font is, and gets a
// transparent background so it sits on whatever is behind it.
QLabel* iconLabel(const QString& glyph, int pixelSize, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(glyph, parent);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixelSize);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

void alignToStart(QLabel* label, Qt::Alignment vertical) {
    // AlignAbsolute makes Left and Right literal instead of mirrored in right-to-left layouts, so
    // the start is left in English and right in Arabic.
    label->setAlignment(vertical | Qt::AlignAbsolute | (uiIsEnglish() ? Qt::AlignLeft : Qt::AlignRight));
}

QString inReadingOrder(const QString& text) {
    // The prefix is a left-to-right mark (U+200E) in English and a right-to-left mark (U+200F)
    // otherwise, so text that begins with digits or punctuation still takes the interface's
    // reading direction.
    return uiIsEnglish() ? QChar(0x200E) + text : QChar(0x200F) + text;
}

void makePrimary(QPushButton* button) {
    button->setProperty("primary", true);
    // Unpolishing and polishing again makes the style sheet re-evaluate the new "primary" property
    // on a button that has already been polished.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

PageHeader::PageHeader(const QString& title, const QString& subtitle, QWidget* actions, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("pageHeader"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(title, this);
    title_->setObjectName(QStringLiteral("pageHeaderTitle"));
    subtitle_ = new QLabel(subtitle, this);
    subtitle_->setObjectName(QStringLiteral("pageHeaderSubtitle"));
    // An empty subtitle is hidden so that it leaves no blank line under the title.
    subtitle_->setVisible(!subtitle.isEmpty());
    alignToStart(title_);
    alignToStart(subtitle_);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);
    // Actions are optional; when they are given, the header takes ownership and places them after
    // the texts.
    if (actions) {
        actions->setParent(this);
        row->addWidget(actions, 0, Qt::AlignVCenter);
    }
}

EmptyState::EmptyState(const QString& icon, const QString& message, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("emptyState"));
    auto* col = new QVBoxLayout(this);
    col->addStretch();
    col->addWidget(iconLabel(icon, 64, QColor(0x9A, 0xA5, 0xB1), this), 0, Qt::AlignHCenter);
    message_ = new QLabel(message, this);
    message_->setObjectName(QStringLiteral("emptyStateMessage"));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setStyleSheet(QStringLiteral("color: #627284; font-size: 13pt;"));
    col->addWidget(message_, 0, Qt::AlignHCenter);
    col->addStretch();
}

MenuTile::MenuTile(const QString& title, const QString& subtitle, const QString& icon, std::function<void()> open,
                   QWidget* parent)
    : QFrame(parent), title_(title), open_(std::move(open)) {
    setObjectName(QStringLiteral("menuTile"));
    setProperty("card", true);
    setCursor(Qt::PointingHandCursor);
    // Strong focus lets the tile be reached with Tab and clicked from the keyboard through
    // keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    auto* badge = iconLabel(icon, 20, theme::kPrimary, this);
    badge->setFixedSize(44, 44);
    badge->setStyleSheet(QStringLiteral("color: #2563EB; background: #E8EFFD; border-radius: 22px;"));
    row->addWidget(badge);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* t = new QLabel(title, this);
    t->setObjectName(QStringLiteral("menuTileTitle"));
    QFont bold = t->font();
    bold.setBold(true);
    t->setFont(bold);
    auto* s = new QLabel(subtitle, this);
    s->setProperty("muted", true);
    s->setWordWrap(true);
    alignToStart(t);
    alignToStart(s);
    texts->addWidget(t);
    texts->addWidget(s);
    row->addLayout(texts, 1);
    // The chevron points to the reading direction's end.
    row->addWidget(iconLabel(uiIsEnglish() ? QStringLiteral("›") : QStringLiteral("‹"), 22, theme::kGrey, this));
}

void MenuTile::mouseReleaseEvent(QMouseEvent* event) {
    // The click counts only if the release happens inside the tile, so pressing and then dragging
    // away cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open_();
}

void MenuTile::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
        open_();
    else
        QFrame::keyPressEvent(event);
}

}  // namespace tavlo::ui
