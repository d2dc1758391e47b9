#pragma once
// Writing a row from a map of column values. A key reaches SQL only after it
// has been found among the table's own columns (and then quoted); anything
// else fails the operation before a row is written.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace tavlo {

class Database;

// Throws InvalidInputError for a key that is not a column of the table, or
// one of `forbidden`, or a value that is not null, a number, a text or a
// true/false.
void checkValuesMap(Database& db, const std::string& table, const Json& values,
                    std::initializer_list<std::string_view> forbidden = {});

// INSERT of the map's keys; returns the new row id.
std::int64_t insertValues(Database& db, const std::string& table, const Json& values);
// UPDATE of the map's keys on the row with this id.
void updateValues(Database& db, const std::string& table, std::int64_t id, const Json& values);
// updateValues on the row with this id when there is one, else insertValues;
// the row's id either way.
std::int64_t upsertValues(Database& db, const std::string& table, std::optional<std::int64_t> id, const Json& values);

}  // namespace tavlo
