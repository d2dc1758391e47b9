#pragma once
// Makes a scanned or typed barcode comparable: products store this form and
// every barcode lookup normalises its input first.

#include <optional>
#include <string>
#include <string_view>

namespace tavlo {

// Walks the text character by character: Arabic-Indic (U+0660–U+0669) and
// Extended Arabic-Indic (U+06F0–U+06F9) digits become Western digits; white
// space and the direction marks U+200E, U+200F, U+061C are dropped;
// everything else (letters in their case, "-", invalid UTF-8 bytes) is kept.
std::string normalizeBarcode(std::string_view utf8);

// No barcode at all normalises to "".
std::string normalizeBarcode(const std::optional<std::string>& utf8);

// Texts and literals convert to both forms above; these pick the first.
inline std::string normalizeBarcode(const std::string& utf8) {
    return normalizeBarcode(std::string_view(utf8));
}
inline std::string normalizeBarcode(const char* utf8) {
    return normalizeBarcode(std::string_view(utf8));
}

}  // namespace tavlo
