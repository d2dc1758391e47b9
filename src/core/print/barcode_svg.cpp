/*
 * Encodes text as a Code 128 barcode with zint and turns zint's vector output into a standalone
 * SVG. The SVG holds a background rectangle, one group of filled bar rectangles and the
 * human-readable text elements. Coordinates are printed in their shortest form. The symbol is
 * freed by SymbolDeleter on every path, including throws.
 */
#include "print/barcode_svg.h"

#include <zint.h>

#include <charconv>
#include <memory>

#include "print/document_lines.h"
#include "util/errors.h"

namespace tavlo {

namespace {

// Shortest text of a coordinate ("12", "12.5").
std::string num(float v) {
    char buf[32];
    // to_chars without a precision gives the shortest text that reads back as the same float. 32
    // bytes is enough for any float.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The encoder's colour text ("000000" or with alpha) as an SVG colour.
std::string colour(const char* hex) {
    std::string h(hex);
    // Keeps RRGGBB and drops any alpha: "000000FF" gives "#000000".
    if (h.size() > 6) h.resize(6);
    return "#" + h;
}

struct SymbolDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

}  // namespace

std::string code128Svg(const std::string& code) {
    std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
    if (!symbol) throw std::bad_alloc();
    symbol->symbology = BARCODE_CODE128;
    // The code is UTF-8 text; the encoder turns it into the Latin-1 that
    // Code 128 carries and refuses what Latin-1 cannot hold.
    symbol->input_mode = UNICODE_MODE;
    // The final 0 is the rotation angle, so bars come out unrotated.
    const int rc = ZBarcode_Encode_and_Buffer_Vector(symbol.get(), reinterpret_cast<const unsigned char*>(code.data()),
                                                     static_cast<int>(code.size()), 0);
    // Results below ZINT_ERROR are only warnings and are accepted. An error, or no vector output,
    // throws InvalidInputError with a user-facing message.
    if (rc >= ZINT_ERROR || !symbol->vector)
        throw InvalidInputError("لا يمكن تمثيل هذا الباركود بصيغة Code 128");

    const zint_vector& v = *symbol->vector;
    const std::string w = num(v.width), h = num(v.height);
    const std::string fg = colour(symbol->fgcolour);
    // width, height and viewBox share the same numbers, so one SVG unit is one unit of zint's
    // vector.
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + w + "\" height=\"" + h +
                      "\" viewBox=\"0 0 " + w + " " + h + "\">";
    svg += "<rect x=\"0\" y=\"0\" width=\"" + w + "\" height=\"" + h + "\" fill=\"" + colour(symbol->bgcolour) + "\"/>";
    svg += "<g fill=\"" + fg + "\">";
    for (const zint_vector_rect* r = v.rectangles; r; r = r->next)
        svg += "<rect x=\"" + num(r->x) + "\" y=\"" + num(r->y) + "\" width=\"" + num(r->width) + "\" height=\"" +
               num(r->height) + "\"/>";
    svg += "</g>";
    for (const zint_vector_string* s = v.strings; s; s = s->next) {
        // halign 1 is left-aligned, 2 is right-aligned, and anything else is centred.
        const char* anchor = s->halign == 1 ? "start" : s->halign == 2 ? "end" : "middle";
        const std::string text(reinterpret_cast<const char*>(s->text));  // UTF-8, NUL-terminated
        svg += "<text x=\"" + num(s->x) + "\" y=\"" + num(s->y) + "\" text-anchor=\"" + anchor +
               "\" font-family=\"Helvetica, Arial, sans-serif\" font-size=\"" + num(s->fsize) + "\" fill=\"" + fg +
               "\">" + escapeMarkup(text) + "</text>";
    }
    svg += "</svg>";
    return svg;
}

}  // namespace tavlo
