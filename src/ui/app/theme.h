#pragma once
// The program's one light theme: colours, the interface font and the style
// sheet that draws cards, entry fields, buttons and title bars.

#include <QColor>
#include <QString>

class QApplication;

namespace tavlo::ui::theme {

inline const QColor kPrimary{0x25, 0x63, 0xEB};   // blue
inline const QColor kNavy{0x10, 0x2A, 0x43};      // secondary, sidebar
inline const QColor kPage{0xF6, 0xF8, 0xFB};      // surface and page background
inline const QColor kBorder{0xE6, 0xEA, 0xF0};    // card and field borders
inline const QColor kGrey{0x62, 0x72, 0x84};      // subtitles
inline const QColor kSuccess{0x16, 0xA3, 0x4A};   // green messages
inline const QColor kDanger{0xDC, 0x26, 0x26};    // red messages, the clear key

// The interface font: "Noto Sans Arabic UI" with Latin fallbacks.
void applyFont(QApplication& app);
// Palette, font and style sheet for the whole application.
void apply(QApplication& app);
QString styleSheet();

}  // namespace tavlo::ui::theme
