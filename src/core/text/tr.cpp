/*
 * Picks the English or Arabic text of a pair, and the matching layout direction, from the
 * preferences' language.
 */
#include "text/tr.h"

namespace tavlo {

std::string tr(const AppPreferences& prefs, std::string_view ar, std::string_view en) {
    return std::string(prefs.isEnglish() ? en : ar);
}

TextDirection appTextDirection(const AppPreferences& prefs) {
    return prefs.isEnglish() ? TextDirection::leftToRight : TextDirection::rightToLeft;
}

}  // namespace tavlo
