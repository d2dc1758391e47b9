#include "text/utf8.h"

namespace tavlo {

Utf8Char decodeUtf8(std::string_view text, std::size_t pos) {
    const Utf8Char invalid{U'\uFFFD', 1, false};
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return {lead, 1, true};

    // Sequence length and the smallest code point that may use it (anything
    // below is an overlong form).
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
        minimum = 0x10000;
    } else {
        return invalid;  // continuation byte or 0xF8..0xFF as a lead
    }
    if (text.size() - pos < length) return invalid;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80) return invalid;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid;
    return {cp, length, true};
}

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::string_view trimWhiteSpace(std::string_view text) {
    // Forward walk: remember where the first non-blank character starts and
    // where the last one ends.
    std::size_t first = text.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char ch = decodeUtf8(text, pos);
        if (!(ch.valid && isWhiteSpace(ch.codePoint))) {
            if (first == text.size()) first = pos;
            end = pos + ch.length;
        }
        pos += ch.length;
    }
    if (first == text.size()) return {};
    return text.substr(first, end - first);
}

}  // namespace tavlo
