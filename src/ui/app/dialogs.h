#pragma once
// The yes/no confirmation dialog and the transient message bar that every
// screen uses to report results and errors.

#include <QLabel>
#include <QString>

class QWidget;

namespace tavlo::ui {

// A modal dialog titled "تأكيد" with the message and the buttons "إلغاء"
// (false) and "متابعة" (true, emphasised). Closing it any other way (Esc, the
// window's close button) answers false. The two names behave identically.
bool askConfirmation(QWidget* context, const QString& message);
bool confirm(QWidget* context, const QString& message);

// The text without the first occurrence of each error-kind prefix that
// error texts may start with ("Exception: ", "Invalid argument(s): ",
// "Invalid argument: ", "Bad state: ").
QString stripErrorPrefixes(QString text);

// Shows the text (prefixes stripped) in a message bar at the bottom of the
// context's window; it disappears by itself after a few seconds. A newer
// message replaces the one on display. Returns the bar (for tests).
QLabel* showMessage(QWidget* context, const QString& text);
QLabel* showMessage(QWidget* context, const std::string& utf8);

// How long the message bar stays, in milliseconds.
inline constexpr int kMessageMillis = 4000;

}  // namespace tavlo::ui
