// CSV export of one section, streamed row by row from one consistent state of
// the store.

#include "store/app_database.h"
#include "store/database.h"
#include "store/queries.h"
#include "store/spreadsheet_exchange.h"
#include "util/clock.h"
#include "util/errors.h"
#include "util/json.h"

namespace tavlo {

namespace {

// A quoted CSV field: the text between double quotes, each double quote
// inside doubled. Line breaks and commas stay inside the quotes.
void writeField(std::ostream& out, std::string_view text) {
    out << '"';
    for (char c : text) {
        if (c == '"') out << '"';
        out << c;
    }
    out << '"';
}

// The field text of a value: integers in decimal, reals always with a
// fraction (20.0), text as is, NULL as nothing.
std::string fieldText(const Value& v) {
    if (v.isDouble()) return formatJsonDouble(v.doubleValue());
    return v.toText();
}

}  // namespace

SpreadsheetExchange::SpreadsheetExchange(AppDatabase& store, std::filesystem::path outputFolder)
    : store_(store), outputFolder_(std::move(outputFolder)) {}

const std::vector<std::pair<std::string, std::string>>& SpreadsheetExchange::csvSections() {
    static const std::vector<std::pair<std::string, std::string>> sections = {
        {"products", "products"}, {"customers", "customers"}, {"suppliers", "suppliers"},
        {"sales", "sales"},       {"purchases", "purchases"}, {"inventory", "inventory_movements"},
    };
    return sections;
}

std::filesystem::path SpreadsheetExchange::exportCsv(const std::string& key) {
    std::string table;
    for (const auto& [k, t] : csvSections())
        if (k == key) table = t;
    if (table.empty()) throw InvalidInputError("نوع التصدير غير صالح");

    Database& db = store_.database();
    const std::string date = store_.clock().localNow().substr(0, 10);
    ReadSnapshot snapshot(db);
    Statement st(db, "SELECT * FROM " + quoteIdentifier(table));
    if (!st.step()) throw InvalidStateError("لا توجد بيانات للتصدير");

    platform::OutputFile file(outputFolder_, "ostrel-" + key + "-" + date + ".csv");
    std::ostream& out = file.stream();
    out << "\xEF\xBB\xBF";
    const Row first = st.row();
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (i) out << ',';
        writeField(out, first.columns()[i]);
    }
    out << '\n';
    do {
        const int n = st.columnCount();
        for (int i = 0; i < n; ++i) {
            if (i) out << ',';
            writeField(out, fieldText(st.column(i)));
        }
        out << '\n';
    } while (st.step());
    return file.commit();
}

}  // namespace tavlo
