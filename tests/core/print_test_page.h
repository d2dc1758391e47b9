#pragma once
// The receipt page around a printed text, and lines joined as documents join
// them: what the document tests compare whole files against.

#include <string>
#include <vector>

namespace tavlo::test {

inline std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

inline const std::string kPageHead =
    "<!doctype html><html dir=\"rtl\"><head><meta charset=\"utf-8\"><style>\n"
    "@page{size:80mm auto;margin:5mm}body{font-family:Arial,\"Segoe UI\",sans-serif;margin:0;color:#111}"
    "pre{font:700 14px/1.7 Arial,\"Segoe UI\",sans-serif;white-space:pre-wrap;text-align:right}"
    "</style></head><body><pre>";
inline const std::string kPageTail = "</pre></body></html>";

}  // namespace tavlo::test
