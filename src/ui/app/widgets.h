#pragma once
// Small building blocks that every screen uses: the page header, the
// empty-state message, the menu tile, the title bar of a pushed screen and
// the glyph icons.

#include <QFrame>
#include <QLabel>
#include <QWidget>
#include <functional>

class QPushButton;

namespace tavlo::ui {

// A glyph drawn as an icon (DejaVu Sans carries every glyph used here).
QLabel* iconLabel(const QString& glyph, int pixelSize, const QColor& color, QWidget* parent = nullptr);

// Aligns a label's text to the start of the interface direction, whatever
// script the text starts with (Qt would otherwise align a Latin-first text
// to the left in the Arabic layout and an Arabic text to the right in the
// English one).
void alignToStart(QLabel* label, Qt::Alignment vertical = Qt::AlignVCenter);
// The text as read in the interface direction: in Arabic, a text that starts
// with Latin letters ("admin • مدير") keeps the Arabic reading order.
QString inReadingOrder(const QString& text);

// A button drawn in the primary blue.
void makePrimary(QPushButton* button);

// The title in large heavy navy type, the subtitle in small grey type under
// it, and the actions (optional) at the trailing end of the same row.
class PageHeader : public QWidget {
    Q_OBJECT
public:
    PageHeader(const QString& title, const QString& subtitle, QWidget* actions = nullptr, QWidget* parent = nullptr);
    QString title() const { return title_->text(); }
    QString subtitle() const { return subtitle_->text(); }

private:
    QLabel* title_;
    QLabel* subtitle_;
};

// Centred: a large grey icon and the message under it. Shown instead of an
// empty list, and for the destinations whose screens are not there yet.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(const QString& icon, const QString& message, QWidget* parent = nullptr);
    QString message() const { return message_->text(); }

private:
    QLabel* message_;
};

// A card with a round pale icon badge, the title in bold, the subtitle under
// it and a chevron at the end. A click opens the tile's page on top.
class MenuTile : public QFrame {
    Q_OBJECT
public:
    MenuTile(const QString& title, const QString& subtitle, const QString& icon, std::function<void()> open,
             QWidget* parent = nullptr);
    QString title() const { return title_; }
    void open() { open_(); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString title_;
    std::function<void()> open_;
};

}  // namespace tavlo::ui
