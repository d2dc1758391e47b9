#pragma once
// Running the system's Python with openpyxl to write and read workbooks in
// the spreadsheet tests: an independent reader and writer of the format.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "util/json.h"

namespace tavlo::test {

inline constexpr const char* kPython = "/usr/bin/python3";

// Runs a Python program with arguments; fails the test when it does not end
// with status 0. Returns its standard output.
inline std::string runPython(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"-c", program};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult r = runProcess(kPython, argv, {}, std::chrono::seconds(120));
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.describe();
    return r.out;
}

// Every sheet of a workbook as openpyxl reads it: {"names": [...], "sheets":
// {name: [[cell values of a row]...]}, "types": {name: [data types of the
// non-empty cells]}}. An empty sheet gives no rows.
inline Json readWithOpenpyxl(const std::filesystem::path& file) {
    static const char* program = R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {"names": wb.sheetnames, "sheets": {}, "types": {}}
for ws in wb.worksheets:
    rows = [list(r) for r in ws.iter_rows(values_only=True)]
    if rows == [[None]]:
        rows = []
    out["sheets"][ws.title] = rows
    out["types"][ws.title] = sorted({c.data_type for row in ws.iter_rows() for c in row if c.value is not None})
print(json.dumps(out, ensure_ascii=False))
)";
    return Json::parse(runPython(program, {file.string()}));
}

}  // namespace tavlo::test
