// The XLSX reader on hand-made containers: relative and absolute sheet
// targets, shared and inline strings with rich runs, prefixed names, cells
// without references, gaps, and the limits on what it reads.

#include <gtest/gtest.h>

#include "core/backup_test_store.h"
#include "core/spreadsheet_test_support.h"
#include "store/xlsx_reader.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;

// Writes a ZIP of the given parts (name -> text) with Python's zipfile.
std::string zipOf(const fs::path& folder, const Json& parts) {
    // Every call writes the same made.xlsx, so each case in a loop overwrites the previous
    // container before its bytes are read back.
    const fs::path file = folder / "made.xlsx";
    runPython(R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name, text in json.loads(sys.argv[2]).items():
        z.writestr(name, text)
)",
              {file.string(), parts.dump()});
    return readBytes(file);
}

// The root relationship points at an absolute, non-standard part name, so the reader must follow
// relationships rather than expect a fixed workbook path.
const char* const kRootRels =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="/book/main.xml"/>)"
    R"(</Relationships>)";

// Sheets are listed with Second first, under prefixed namespaces. The relative target of rB, with
// .., resolves against book/ to book/sheets/b.xml, and the external hyperlink has nothing to read.
// Shared string 1 has bold runs and a phonetic part, and string 2 has an escaped ampersand. Sheet
// a mixes shared, inline, number, boolean, formula and valueless cells, plus a row 5 whose first
// cells have no references.
Json handMade() {
    return Json{
        {"_rels/.rels", kRootRels},
        {"book/main.xml",
         R"(<x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
         R"(xmlns:rel="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><x:sheets>)"
         R"(<x:sheet name="Second" sheetId="2" rel:id="rB"/><x:sheet name="الأول" sheetId="1" rel:id="rA"/>)"
         R"(</x:sheets></x:workbook>)"},
        {"book/_rels/main.xml.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rA" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/book/sheets/a.xml"/>)"
         R"(<Relationship Id="rB" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="sheets/../sheets/b.xml"/>)"
         R"(<Relationship Id="rS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="strings.xml"/>)"
         R"(<Relationship Id="rX" Type="http://example.com/hyperlink" Target="http://example.com" TargetMode="External"/>)"
         R"(</Relationships>)"},
        {"book/strings.xml",
         R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>اسم المنتج</t></si>)"
         R"(<si><r><rPr><b/></rPr><t>شاي</t></r><r><t xml:space="preserve"> </t></r><r><t>أخضر</t></r>)"
         R"(<rPh><t>phonetic</t></rPh></si><si><t>a &amp; b</t></si></sst>)"},
        {"book/sheets/a.xml",
         R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
         R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="C1" t="inlineStr"><is><t> Sale Price </t></is></c></row>)"
         R"(<row r="2"><c r="A2" t="s"><v>1</v></c><c r="B2"/><c r="C2"><v>12.5</v></c><c r="D2" t="b"><v>1</v></c>)"
         R"(<c r="E2" t="str"><f>A1</f><v>calc</v></c><c r="F2" t="s"><v>2</v></c></row>)"
         R"(<row r="5"><c><v>1</v></c><c><v>2</v></c><c r="AA5"><v>27</v></c></row>)"
         R"(</sheetData></worksheet>)"},
        {"book/sheets/b.xml",
         R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData/></worksheet>)"},
    };
}

TEST(XlsxReader, ReadsHandMadeWorkbooks) {
    TempDir dir;
    // Sheets come back in workbook order, not by sheetId.
    const auto sheets = readXlsx(zipOf(dir.path(), handMade()));
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[0].name, "Second");
    EXPECT_TRUE(sheets[0].rows.empty());
    EXPECT_EQ(sheets[1].name, "الأول");
    const auto& rows = sheets[1].rows;
    // Rows are placed by their row number, so row 5 yields five rows, with the third and fourth
    // empty.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].cell(0), "اسم المنتج");
    EXPECT_EQ(rows[0].cell(1), std::nullopt);
    // The reader keeps the spaces; trimming is left to the import's _cell.
    EXPECT_EQ(rows[0].cell(2), " Sale Price ");
    EXPECT_EQ(rows[1].cell(0), "شاي أخضر") << "rich runs joined, phonetic text left out";
    EXPECT_EQ(rows[1].cell(1), std::nullopt) << "a cell without a value";
    EXPECT_EQ(rows[1].cell(2), "12.5");
    EXPECT_EQ(rows[1].cell(3), "true");
    // For a formula cell, the cached value is read, not the formula.
    EXPECT_EQ(rows[1].cell(4), "calc");
    EXPECT_EQ(rows[1].cell(5), "a & b");
    EXPECT_TRUE(rows[2].cells.empty());
    EXPECT_TRUE(rows[3].cells.empty());
    // Cells without a reference take the next columns, 0 and 1; AA is column index 26, so the row
    // is 27 cells wide.
    EXPECT_EQ(rows[4].cell(0), "1");
    EXPECT_EQ(rows[4].cell(1), "2");
    EXPECT_EQ(rows[4].cell(26), "27");
    EXPECT_EQ(rows[4].width(), 27u);
}

TEST(XlsxReader, RefusesWhatItCannotReadOrMayNotHold) {
    TempDir dir;
    struct Case {
        std::string what;
        std::function<void(Json&)> edit;
        XlsxLimits limits;
    };
    XlsxLimits small;
    // 200 bytes is below the size of several hand-made parts, such as the workbook part.
    small.maxPartBytes = 200;
    XlsxLimits fewRows;
    // Sheet a reaches row 5, one past this limit of 4.
    fewRows.maxRows = 4;
    const std::vector<Case> cases = {
        {"a sheet part missing", [](Json& p) { p.erase("book/sheets/a.xml"); }, {}},
        {"a sheet without a relationship", [](Json& p) { p["book/_rels/main.xml.rels"] = "<Relationships/>"; }, {}},
        {"malformed XML", [](Json& p) { p["book/sheets/a.xml"] = "<worksheet><sheetData><row>"; }, {}},
        {"a shared string that is not there",
         [](Json& p) {
             // Index 9, where only three shared strings exist.
             p["book/sheets/a.xml"] = R"(<worksheet><sheetData><row><c t="s"><v>9</v></c></row></sheetData></worksheet>)";
         },
         {}},
        {"a row beyond the last", [](Json& p) {
             // One past the format's last row, 1048576.
             p["book/sheets/a.xml"] = R"(<worksheet><sheetData><row r="1048577"/></sheetData></worksheet>)";
         }, {}},
        {"a column beyond the last", [](Json& p) {
             // XFE is one column past XFD, the format's last column.
             p["book/sheets/a.xml"] = R"(<worksheet><sheetData><row><c r="XFE1"><v>1</v></c></row></sheetData></worksheet>)";
         }, {}},
        {"a part above the limit", [](Json&) {}, small},
        {"rows above the limit", [](Json&) {}, fewRows},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json parts = handMade();
        c.edit(parts);
        // Each case starts from a fresh copy of the hand-made parts, so only its own edit applies.
        EXPECT_THROW(readXlsx(zipOf(dir.path(), parts), c.limits), XlsxError);
    }
    // No data, a ZIP local-file signature followed by junk, and plain bytes: each must fail with
    // the default limits.
    for (const std::string& bytes : {std::string(), std::string("PK\x03\x04 not really"), std::string(100, 'x')})
        EXPECT_THROW(readXlsx(bytes), XlsxError);
}

}  // namespace
}  // namespace tavlo::test
