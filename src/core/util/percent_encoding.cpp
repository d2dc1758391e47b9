/*
 * Percent-encodes byte by byte with upper-case hex, so each byte of a multi-byte UTF-8 character
 * gets its own %XX and a space gives "%20".
 */
#include "util/percent_encoding.h"

namespace tavlo {

std::string percentEncode(std::string_view text, std::string_view alsoKeep) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || alsoKeep.find(static_cast<char>(c)) != alsoKeep.npos;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace tavlo
