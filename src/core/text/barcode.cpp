/*
 * Normalises barcode text by decoding it one UTF-8 character at a time and rebuilding it; the
 * optional overload maps an absent barcode to an empty string.
 */
#include "text/barcode.h"

#include "text/utf8.h"

namespace tavlo {

std::string normalizeBarcode(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const Utf8Char ch = decodeUtf8(utf8, pos);
        const char32_t c = ch.codePoint;
        if (!ch.valid)
            out += utf8[pos];  // a stray byte is kept as it came from the scanner
        else if (c >= 0x0660 && c <= 0x0669)
            out += static_cast<char>('0' + (c - 0x0660));
        else if (c >= 0x06F0 && c <= 0x06F9)
            out += static_cast<char>('0' + (c - 0x06F0));
        else if (!isWhiteSpace(c) && c != 0x200E && c != 0x200F && c != 0x061C)
            out.append(utf8.substr(pos, ch.length));
        pos += ch.length;
    }
    return out;
}

std::string normalizeBarcode(const std::optional<std::string>& utf8) {
    return utf8 ? normalizeBarcode(std::string_view(*utf8)) : std::string();
}

}  // namespace tavlo
