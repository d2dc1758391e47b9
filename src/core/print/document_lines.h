#pragma once
// Documents are composed as lines and printed as one text, in HTML or SVG
// markup.

#include <string>
#include <string_view>
#include <vector>

namespace tavlo {

// The lines joined with line feeds, none after the last.
inline std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

// The text with the characters that markup reads as its own (& < > ")
// written as entities, for element content and double-quoted attributes.
inline std::string escapeMarkup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace tavlo
