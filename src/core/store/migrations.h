#pragma once
// Creation and upgrade of the store's schema to the current version.

#include <string_view>

namespace tavlo {

class Clock;
class Database;

namespace migrations {

// Brings the file behind db to the current schema version: a new file (version
// 0) gets the creation step and every upgrade step, an older one the upgrade
// steps above its version, all in one transaction with the new version number.
// When any statement fails everything is rolled back, the file keeps its old
// version and content, and the error propagates. A file of a newer version is
// left as it is and marked as the current version.
void bringToCurrentVersion(Database& db, Clock& clock);

// Runs the upgrade steps that take a file from version `from` to version `to`
// (each step a savepoint of the caller's transaction). Used by the opening
// sequence, and by tests that build files of older versions.
void runUpgradeSteps(Database& db, Clock& clock, int from, int to);

// Adds a column unless the table already has one of that name. The name is
// the first word of the trimmed definition, compared case-sensitively with
// the names PRAGMA table_info reports.
void addColumn(Database& db, std::string_view table, std::string_view definition);

}  // namespace migrations
}  // namespace tavlo
