#pragma once
// A small reader of XLSX workbooks: the ZIP container through libzip, the XML
// parts through pugixml. It reads what an import needs: the sheets in
// workbook order with their names, and each cell's value as text (shared
// strings, inline strings, formula results, numbers as written, booleans).
//
// The input is outside data, so every part read from the container is capped
// in size, and row and column positions are held to the format's own limits.
// Cells are kept sparse, so a cell far to the right costs no more than one
// near the left.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo {

// The workbook cannot be decoded: not a ZIP, a part missing, malformed XML,
// or a part beyond the limits.
class XlsxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct XlsxLimits {
    std::uint64_t maxPartBytes = 32u << 20;    // one XML part, uncompressed
    std::uint64_t maxTotalBytes = 128u << 20;  // all parts read, uncompressed
    std::uint32_t maxRows = 1048576;           // the format's own limits
    std::uint32_t maxColumns = 16384;
};

struct XlsxCell {
    std::uint32_t column;  // A = 0
    std::string value;
};

// One row: the cells that have a value, by column.
struct XlsxRow {
    std::vector<XlsxCell> cells;

    // The number of columns up to the last cell with a value.
    std::size_t width() const { return cells.empty() ? 0 : cells.back().column + 1u; }
    // The value of a column; none when the cell or its value is missing.
    std::optional<std::string> cell(std::size_t column) const;
};

struct XlsxSheet {
    std::string name;
    // Rows by row number (row 1 = index 0); rows missing between others are
    // empty. Empty when the sheet has no row at all.
    std::vector<XlsxRow> rows;
};

// Decodes every worksheet of the workbook, in workbook order. Throws XlsxError.
std::vector<XlsxSheet> readXlsx(std::string_view bytes, const XlsxLimits& limits = {});

}  // namespace tavlo
