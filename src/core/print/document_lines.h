#pragma once
// Documents are composed as lines and printed as one text.

#include <string>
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

}  // namespace tavlo
