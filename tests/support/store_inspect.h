#pragma once
// Reading a store's structure and content back for comparisons in tests.

#include <filesystem>
#include <string>
#include <vector>

namespace tavlo {
class Database;
}

namespace tavlo::test {

// Tables (name order), each with its columns in declaration order (name, type,
// not-null, default, primary key), its foreign keys and its indexes (name,
// unique, partial, columns or expressions). One line per fact, so a failing
// comparison shows the difference.
std::vector<std::string> schemaSnapshot(Database& db);

// Every row of every table, tables in name order and rows in rowid order.
std::vector<std::string> contentDump(Database& db);

// Creates a database file from an SQL script (the script sets user_version).
void createFromScript(const std::filesystem::path& file, const std::filesystem::path& script);

// The bytes of a file.
std::string fileBytes(const std::filesystem::path& file);

}  // namespace tavlo::test
