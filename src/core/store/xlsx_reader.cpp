/*
 * Decodes an XLSX workbook held in memory into sheets of sparse rows. ZipArchive reads the ZIP
 * container through libzip, and pugixml parses each XML part. readXlsx follows the package
 * relationships to the workbook, then reads the shared string table, the sheet list and each sheet
 * in workbook order, so every cell of type "s" can be resolved as it is read. Every failure is
 * thrown as XlsxError, and every part read counts against one running total kept by the
 * ZipArchive.
 */
#include "store/xlsx_reader.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <pugixml.hpp>

namespace tavlo {

namespace {

// ---- the container -----------------------------------------------------------

class ZipArchive {
public:
    // The buffer source borrows the bytes (freep 0), so they must outlive the archive.
    // zip_open_from_source takes ownership of the source only on success, so the source is freed
    // here only on failure.
    ZipArchive(std::string_view bytes, const XlsxLimits& limits) : limits_(limits) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (!source) {
            zip_error_fini(&error);
            throw XlsxError("the workbook cannot be opened");
        }
        archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
        zip_error_fini(&error);
        if (!archive_) {
            zip_source_free(source);
            throw XlsxError("the file is not a ZIP container");
        }
    }
    // zip_discard closes the archive without writing anything back.
    ~ZipArchive() { zip_discard(archive_); }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // The bytes of a part, or none when the container has no such part.
    // Reading stops at the limits whatever sizes the container declares.
    std::optional<std::string> read(const std::string& name) {
        // Part names are matched without regard to case.
        const zip_int64_t index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
        if (index < 0) return std::nullopt;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0)
            throw XlsxError("unreadable part " + name);
        // cap is the smaller of the per-part limit and what is left of the total: with a total
        // limit of 100 MiB, 90 MiB already read and a per-part limit of 50 MiB, it is 10 MiB.
        // totalRead_ never exceeds maxTotalBytes, so the subtraction cannot wrap.
        const std::uint64_t cap = std::min(limits_.maxPartBytes, limits_.maxTotalBytes - totalRead_);
        // The declared size only gives an early failure. The check inside the loop still enforces
        // the cap when the size is absent or untrue.
        if ((st.valid & ZIP_STAT_SIZE) && st.size > cap) throw XlsxError("part too large: " + name);
        zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
        if (!file) throw XlsxError("unreadable part " + name);
        std::string out;
        if (st.valid & ZIP_STAT_SIZE) out.reserve(static_cast<std::size_t>(st.size));
        char buffer[65536];
        zip_int64_t n;
        while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) {
            if (out.size() + static_cast<std::uint64_t>(n) > cap) {
                zip_fclose(file);
                throw XlsxError("part too large: " + name);
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
        // zip_fread returns 0 at the end of the part and a negative number on error.
        const bool failed = n < 0;
        zip_fclose(file);
        if (failed) throw XlsxError("damaged part " + name);
        // Only parts that are read completely count toward the total.
        totalRead_ += out.size();
        return out;
    }

private:
    // A reference: the XlsxLimits passed in must outlive the archive.
    const XlsxLimits& limits_;
    zip_t* archive_ = nullptr;
    std::uint64_t totalRead_ = 0;
};

// ---- XML helpers -------------------------------------------------------------

// An XML part parsed in place (the document points into its own buffer).
struct XmlPart {
    // The parsed document points into buffer, so buffer must stay unchanged while doc lives; it is
    // declared first so that it is filled before parsing.
    std::string buffer;
    pugi::xml_document doc;

    XmlPart(std::string bytes, const std::string& name) : buffer(std::move(bytes)) {
        // parse_ws_pcdata_single keeps a whitespace-only text node that is an element's only
        // child, so a cell or shared string made of spaces keeps its spaces instead of reading as
        // empty.
        const auto result = doc.load_buffer_inplace(buffer.data(), buffer.size(),
                                                    pugi::parse_default | pugi::parse_ws_pcdata_single,
                                                    pugi::encoding_auto);
        if (!result) throw XlsxError("malformed XML in " + name + ": " + result.description());
    }
};

// Element and attribute names without their namespace prefix.
std::string_view localName(const char* name) {
    // "x:row" becomes "row". The namespace itself is never checked, so any prefix matches.
    std::string_view n(name);
    const auto colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Returns the first element child with that local name, or a null node, which tests false and
// yields null children.
pugi::xml_node child(pugi::xml_node node, std::string_view name) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && localName(c.name()) == name) return c;
    return {};
}

pugi::xml_node rootElement(const XmlPart& part, std::string_view name, const std::string& partName) {
    const pugi::xml_node root = part.doc.document_element();
    // Fails on an empty document or on any other root element.
    if (!root || localName(root.name()) != name) throw XlsxError("unexpected content in " + partName);
    return root;
}

// The text of a shared or inline string: its own <t>, or the <t> of each run;
// phonetic runs are not part of the text.
std::string stringItemText(pugi::xml_node item) {
    // Runs are joined in order: <r><t>Ab</t></r><r><t>c</t></r> gives "Abc".
    std::string text;
    for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        const auto name = localName(c.name());
        if (name == "t") {
            text += c.child_value();
        } else if (name == "r") {
            if (const pugi::xml_node t = child(c, "t")) text += t.child_value();
        }
    }
    return text;
}

// ---- part names and relationships --------------------------------------------

// A relationship target resolved against the folder of the part that names
// it; a target starting with "/" is taken from the container's root.
std::string resolveTarget(const std::string& baseFolder, std::string target) {
    std::replace(target.begin(), target.end(), '\\', '/');
    // With base "xl/", "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml" and
    // "../docProps/a.xml" becomes "docProps/a.xml". A ".." at the root is dropped, so a result
    // never climbs above the container root.
    const std::string joined = !target.empty() && target.front() == '/' ? target.substr(1) : baseFolder + target;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The `<=` lets the segment after the last slash be read. Empty segments from doubled or
    // trailing slashes are skipped.
    while (start <= joined.size()) {
        std::size_t slash = joined.find('/', start);
        if (slash == std::string::npos) slash = joined.size();
        const std::string seg = joined.substr(start, slash - start);
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

std::string folderOf(const std::string& part) {
    const auto slash = part.rfind('/');
    // Keeps the trailing slash; a part at the root, or the empty name, gives an empty folder.
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

struct Relationship {
    std::string id, type, target;
};

// The relationships of a part (none when it has no relationship part).
std::vector<Relationship> relationshipsOf(ZipArchive& zip, const std::string& part) {
    const auto slash = part.rfind('/');
    // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and the empty name (the package
    // itself) gives "_rels/.rels".
    const std::string relsName = folderOf(part) + "_rels/" + (slash == std::string::npos ? part : part.substr(slash + 1)) + ".rels";
    auto bytes = zip.read(relsName);
    if (!bytes) return {};
    XmlPart xml(std::move(*bytes), relsName);
    std::vector<Relationship> out;
    for (pugi::xml_node r = rootElement(xml, "Relationships", relsName).first_child(); r; r = r.next_sibling()) {
        if (r.type() != pugi::node_element || localName(r.name()) != "Relationship") continue;
        // External targets point outside the container, so they are never resolved as part names.
        if (std::string_view(r.attribute("TargetMode").value()) == "External") continue;
        out.push_back({r.attribute("Id").value(), r.attribute("Type").value(),
                       resolveTarget(folderOf(part), r.attribute("Target").value())});
    }
    return out;
}

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// ---- cells -------------------------------------------------------------------

// Column and row of a cell reference such as "AB12"; the row is 0 when the
// reference has no digits.
bool parseReference(std::string_view ref, std::uint32_t& column, std::uint32_t& row, const XlsxLimits& limits) {
    // Letters count in base 26 with A as 1, and lower case is accepted: "AB" is 1*26+2 = 28,
    // stored as column index 27. Both numbers are checked against the limits at each step, so they
    // cannot overflow.
    std::size_t i = 0;
    std::uint64_t col = 0;
    for (; i < ref.size(); ++i) {
        char c = ref[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') break;
        col = col * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
        if (col > limits.maxColumns) return false;
    }
    // A reference that does not start with a letter has no column and is refused.
    if (i == 0) return false;
    std::uint64_t r = 0;
    for (; i < ref.size(); ++i) {
        if (ref[i] < '0' || ref[i] > '9') return false;
        r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
        if (r > limits.maxRows) return false;
    }
    column = static_cast<std::uint32_t>(col - 1);
    row = static_cast<std::uint32_t>(r);
    return true;
}

std::optional<std::string> cellValue(pugi::xml_node c, const std::vector<std::string>& shared) {
    const std::string_view type = c.attribute("t").value();
    // Inline strings carry their text in <is>; every other type uses <v>, and a cell without one
    // has no value.
    if (type == "inlineStr") {
        const pugi::xml_node is = child(c, "is");
        if (!is) return std::nullopt;
        return stringItemText(is);
    }
    const pugi::xml_node v = child(c, "v");
    if (!v) return std::nullopt;
    const char* text = v.child_value();
    if (type == "s") {
        char* end = nullptr;
        const unsigned long long index = std::strtoull(text, &end, 10);
        // The index must be all digits and below the table size: with 3 shared strings, index 3
        // fails the whole workbook.
        if (end == text || *end != '\0' || index >= shared.size()) throw XlsxError("a cell names a missing shared string");
        return shared[static_cast<std::size_t>(index)];
    }
    // Only the text "1" reads as true; any other boolean text reads as "false".
    if (type == "b") return std::string(std::strcmp(text, "1") == 0 ? "true" : "false");
    return std::string(text);  // numbers as written, formula results, errors, dates
}

// Rows are stored at their row number minus one, so rows 1 and 4 give a vector of 4 with rows 2
// and 3 empty. A row element without "r" follows the previous one.
std::vector<XlsxRow> readSheet(ZipArchive& zip, const std::string& part, const std::vector<std::string>& shared,
                               const XlsxLimits& limits) {
    auto bytes = zip.read(part);
    if (!bytes) throw XlsxError("missing sheet part " + part);
    XmlPart xml(std::move(*bytes), part);
    const pugi::xml_node root = xml.doc.document_element();
    if (!root) throw XlsxError("unexpected content in " + part);
    std::vector<XlsxRow> rows;
    const pugi::xml_node data = child(root, "sheetData");
    // A sheet without sheetData gives no rows rather than an error.
    if (!data) return rows;  // a chart sheet or an empty sheet
    std::uint32_t rowNumber = 0;
    for (pugi::xml_node r = data.first_child(); r; r = r.next_sibling()) {
        if (r.type() != pugi::node_element || localName(r.name()) != "row") continue;
        if (const pugi::xml_attribute ra = r.attribute("r")) {
            char* end = nullptr;
            const unsigned long long n = std::strtoull(ra.value(), &end, 10);
            // An explicit row number may go back to an earlier row, and its cells are then merged
            // into that row. The bound on maxRows also bounds the resize below.
            if (end == ra.value() || *end != '\0' || n < 1 || n > limits.maxRows) throw XlsxError("bad row number in " + part);
            rowNumber = static_cast<std::uint32_t>(n);
        } else {
            if (++rowNumber > limits.maxRows) throw XlsxError("too many rows in " + part);
        }
        if (rows.size() < rowNumber) rows.resize(rowNumber);
        XlsxRow& row = rows[rowNumber - 1];
        // Starts at -1 so that a first cell without a reference lands in column 0; each later one
        // follows the column before it.
        std::int64_t column = -1;
        for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element || localName(c.name()) != "c") continue;
            if (const pugi::xml_attribute ref = c.attribute("r")) {
                std::uint32_t col = 0, ignoredRow = 0;
                // The row part of the reference is ignored; the row element decides the row.
                if (!parseReference(ref.value(), col, ignoredRow, limits)) throw XlsxError("bad cell reference in " + part);
                column = col;
            } else if (++column >= limits.maxColumns) {
                throw XlsxError("too many columns in " + part);
            }
            auto value = cellValue(c, shared);
            // A cell without a value still moves the column position but stores nothing.
            if (!value) continue;
            const auto col = static_cast<std::uint32_t>(column);
            // Cells stay sorted by column because XlsxRow::cell finds them by binary search.
            if (!row.cells.empty() && row.cells.back().column >= col) {
                // Out of order or repeated: keep the columns sorted, the later value winning.
                auto it = std::lower_bound(row.cells.begin(), row.cells.end(), col,
                                           [](const XlsxCell& a, std::uint32_t b) { return a.column < b; });
                if (it != row.cells.end() && it->column == col)
                    it->value = std::move(*value);
                else
                    row.cells.insert(it, XlsxCell{col, std::move(*value)});
            } else {
                row.cells.push_back(XlsxCell{col, std::move(*value)});
            }
        }
    }
    return rows;
}

}  // namespace

// Relies on the sorted order that readSheet keeps; a column with no stored cell gives none.
std::optional<std::string> XlsxRow::cell(std::size_t column) const {
    auto it = std::lower_bound(cells.begin(), cells.end(), column,
                               [](const XlsxCell& a, std::size_t b) { return a.column < b; });
    if (it == cells.end() || it->column != column) return std::nullopt;
    return it->value;
}

std::vector<XlsxSheet> readXlsx(std::string_view bytes, const XlsxLimits& limits) {
    ZipArchive zip(bytes, limits);

    // The workbook part, named by the package's relationships.
    std::string workbookPart = "xl/workbook.xml";
    // Reads the package relationships ("_rels/.rels"). The last officeDocument relationship wins,
    // and "xl/workbook.xml" is used when there is none.
    for (const auto& rel : relationshipsOf(zip, ""))
        if (endsWith(rel.type, "/officeDocument")) workbookPart = rel.target;

    auto workbookBytes = zip.read(workbookPart);
    if (!workbookBytes) throw XlsxError("the container has no workbook");
    // Workbook relationships are resolved against the workbook's own folder.
    const auto rels = relationshipsOf(zip, workbookPart);

    std::vector<std::string> shared;
    {
        std::string sharedPart;
        for (const auto& rel : rels)
            if (endsWith(rel.type, "/sharedStrings")) sharedPart = rel.target;
        // When no relationship names a shared string part, "sharedStrings.xml" beside the workbook
        // is tried. If that is absent too, the table stays empty and any "s" cell fails.
        if (sharedPart.empty()) sharedPart = folderOf(workbookPart) + "sharedStrings.xml";
        if (auto sst = zip.read(sharedPart)) {
            XmlPart xml(std::move(*sst), sharedPart);
            for (pugi::xml_node si = rootElement(xml, "sst", sharedPart).first_child(); si; si = si.next_sibling())
                if (si.type() == pugi::node_element && localName(si.name()) == "si") shared.push_back(stringItemText(si));
        }
    }

    // Sheet names and parts, in workbook order.
    std::vector<std::pair<std::string, std::string>> sheetParts;
    {
        XmlPart xml(std::move(*workbookBytes), workbookPart);
        // A workbook without <sheets> yields a null node here, so no sheets are listed.
        const pugi::xml_node sheets = child(rootElement(xml, "workbook", workbookPart), "sheets");
        for (pugi::xml_node s = sheets.first_child(); s; s = s.next_sibling()) {
            if (s.type() != pugi::node_element || localName(s.name()) != "sheet") continue;
            std::string relId;
            for (pugi::xml_attribute a = s.first_attribute(); a; a = a.next_attribute()) {
                const std::string_view name = a.name();
                // Only a prefixed attribute with the local name "id" counts (the r:id form); an
                // unprefixed "id" and "sheetId" are ignored.
                if (name.find(':') != std::string_view::npos && localName(a.name()) == "id") relId = a.value();
            }
            std::string target;
            for (const auto& rel : rels)
                if (rel.id == relId) target = rel.target;
            // One listed sheet without a matching relationship fails the whole workbook.
            if (target.empty()) throw XlsxError(std::string("no part for the sheet ") + s.attribute("name").value());
            sheetParts.emplace_back(s.attribute("name").value(), target);
        }
    }

    std::vector<XlsxSheet> out;
    // Sheets are parsed one after another in workbook order, each read in full, and all reads
    // share one byte total.
    for (const auto& [name, part] : sheetParts) out.push_back({name, readSheet(zip, part, shared, limits)});
    return out;
}

}  // namespace tavlo
