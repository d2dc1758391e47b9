#pragma once
// The interface's side of the Arabic/English text choice. The root keeps the
// language of its AppPreferences here (on the application object) before it
// rebuilds the screens, so every widget can pick its texts without being
// handed the preferences. Inside QObject subclasses always call tavlo::tr
// qualified: an unqualified tr(ar, en) resolves to QObject::tr and always
// shows the Arabic text.

#include <QString>
#include <string>
#include <string_view>

#include <Qt>

namespace tavlo {

class AppPreferences;

// `en` when the interface language is English, otherwise `ar`.
QString tr(const char* ar, const char* en);
QString tr(const QString& ar, const QString& en);

namespace ui {

// Makes `language` ("en" or anything else for Arabic) the interface language.
void setUiLanguage(const std::string& language);
// Reads the language from the preferences.
void setUiLanguage(const AppPreferences& prefs);
bool uiIsEnglish();
// Left to right in English, right to left otherwise.
Qt::LayoutDirection uiDirection();

inline QString qs(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }
inline std::string ss(const QString& text) { return text.toStdString(); }

}  // namespace ui
}  // namespace tavlo
