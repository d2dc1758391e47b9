/*
 * Validates a JSON object of column/value pairs against a table's real columns, then writes it as
 * an INSERT or UPDATE with quoted identifiers and bound values. Validation lives only in
 * checkValuesMap; the write functions do not repeat it, so callers run the check first.
 */
#include "business/values_map.h"

#include <algorithm>
#include <set>

#include "store/database.h"
#include "util/errors.h"

namespace tavlo {

void checkValuesMap(Database& db, const std::string& table, const Json& values,
                    std::initializer_list<std::string_view> forbidden) {
    if (!values.is_object()) throw InvalidInputError("بيانات غير صالحة");
    std::set<std::string> columns;
    for (const auto& c : db.query("SELECT name FROM pragma_table_info(?)", {table})) columns.insert(c.at(0).toText());
    for (const auto& [key, value] : values.items()) {
        // Unknown and forbidden keys raise the same error.
        if (!columns.count(key) || std::find(forbidden.begin(), forbidden.end(), key) != forbidden.end())
            throw InvalidInputError("حقل غير معروف: " + key);
        // Only scalar JSON values pass; objects, arrays and binary values are rejected.
        if (value.is_object() || value.is_array() || value.is_binary())
            throw InvalidInputError("قيمة غير صالحة للحقل: " + key);
    }
}

std::int64_t insertValues(Database& db, const std::string& table, const Json& values) {
    std::string cols, marks;
    std::vector<Value> params;
    for (const auto& [key, value] : values.items()) {
        if (!cols.empty()) {
            cols += ", ";
            marks += ", ";
        }
        cols += quoteIdentifier(key);
        marks += "?";
        params.push_back(valueFromJson(value));
    }
    // Column names and placeholders were built in the same loop, so they line up one to one with
    // params.
    db.execute("INSERT INTO " + quoteIdentifier(table) + " (" + cols + ") VALUES (" + marks + ")", params);
    return db.lastInsertId();
}

void updateValues(Database& db, const std::string& table, std::int64_t id, const Json& values) {
    std::string sets;
    std::vector<Value> params;
    for (const auto& [key, value] : values.items()) {
        if (!sets.empty()) sets += ", ";
        sets += quoteIdentifier(key) + " = ?";
        params.push_back(valueFromJson(value));
    }
    // An empty map sends no SQL at all.
    if (sets.empty()) return;
    // The id is bound last to match the trailing WHERE placeholder.
    params.emplace_back(static_cast<long long>(id));
    db.execute("UPDATE " + quoteIdentifier(table) + " SET " + sets + " WHERE id = ?", params);
}

std::int64_t upsertValues(Database& db, const std::string& table, std::optional<std::int64_t> id, const Json& values) {
    if (!id) return insertValues(db, table, values);
    updateValues(db, table, *id, values);
    return *id;
}

}  // namespace tavlo
