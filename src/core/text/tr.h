#pragma once
// The language choice for visible text. Every visible text is written as an
// Arabic/English pair; Arabic is the primary language.

#include <string>
#include <string_view>

#include "text/app_preferences.h"

namespace tavlo {

enum class TextDirection { leftToRight, rightToLeft };

// `en` when the language is exactly "en", otherwise `ar`. Inside QObject
// subclasses call it qualified (tavlo::tr) so QObject::tr is not picked.
std::string tr(const AppPreferences& prefs, std::string_view ar, std::string_view en);

// Left-to-right for English, right-to-left for Arabic (and any other value).
TextDirection appTextDirection(const AppPreferences& prefs);

}  // namespace tavlo
