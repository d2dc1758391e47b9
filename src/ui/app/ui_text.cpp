/*
 * Keeps the interface language as a dynamic property on the application object and picks Arabic or
 * English texts from it. Any stored value other than "en", and the absence of an application
 * object, both mean Arabic.
 */
#include "ui/app/ui_text.h"

#include <QCoreApplication>
#include <QVariant>

#include "text/app_preferences.h"

namespace tavlo {

namespace {
constexpr const char* kLanguageProperty = "tavloLanguage";
}

QString tr(const char* ar, const char* en) { return QString::fromUtf8(ui::uiIsEnglish() ? en : ar); }

QString tr(const QString& ar, const QString& en) { return ui::uiIsEnglish() ? en : ar; }

namespace ui {

void setUiLanguage(const std::string& language) {
    if (auto* app = QCoreApplication::instance())
        app->setProperty(kLanguageProperty, QString::fromStdString(language == "en" ? "en" : "ar"));
}

void setUiLanguage(const AppPreferences& prefs) { setUiLanguage(prefs.language); }

// Reads the property on every call, so it reflects the latest setUiLanguage call.
bool uiIsEnglish() {
    const auto* app = QCoreApplication::instance();
    return app && app->property(kLanguageProperty).toString() == QStringLiteral("en");
}

Qt::LayoutDirection uiDirection() { return uiIsEnglish() ? Qt::LeftToRight : Qt::RightToLeft; }

}  // namespace ui
}  // namespace tavlo
