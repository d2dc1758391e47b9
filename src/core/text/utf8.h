#pragma once
// UTF-8 helpers for the text functions that look at typed or scanned input
// character by character (number parsing, barcode normalisation).

#include <cstddef>
#include <string_view>

namespace tavlo {

// One step of a walk over UTF-8 text. A malformed sequence (stray
// continuation byte, truncated, overlong, encoded surrogate, beyond U+10FFFF)
// is reported as a single invalid byte so the caller can copy it unchanged.
struct Utf8Char {
    char32_t codePoint = 0;  // U+FFFD when !valid
    std::size_t length = 0;  // bytes consumed, at least 1 when pos < text.size()
    bool valid = false;
};

// Decodes the character starting at byte `pos` of `text` (pos < text.size()).
Utf8Char decodeUtf8(std::string_view text, std::size_t pos);

// White space as typed or pasted text may carry it: tab, line feed, vertical
// tab, form feed, carriage return, space, U+0085, no-break space, the Unicode
// space separators (U+1680, U+2000–U+200A, U+202F, U+205F, U+3000), the line
// and paragraph separators and the byte-order mark U+FEFF.
bool isWhiteSpace(char32_t c);

// `text` without leading and trailing white space (as above).
std::string_view trimWhiteSpace(std::string_view text);

}  // namespace tavlo
