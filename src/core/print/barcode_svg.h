#pragma once
// Code 128 barcodes as SVG pictures, for the product labels.

#include <string>

namespace tavlo {

// The SVG picture of `code` in Code 128 with the encoder's default size and
// options (quiet zones, the code as text under the bars): a white background,
// one black rectangle per bar, the text, and a viewBox so that it scales to
// any box. Throws InvalidInputError ("لا يمكن تمثيل هذا الباركود بصيغة Code 128")
// when the code cannot be encoded (characters outside Latin-1, too long).
std::string code128Svg(const std::string& code);

}  // namespace tavlo
