#pragma once
// Table and index definitions of the store, grouped by the schema version
// that introduced them. The opening sequence (migrations.cpp) runs them in
// order, so a new file and an upgraded one end with the same schema.

#include <string>
#include <vector>

namespace tavlo::schema {

constexpr int kVersion = 11;

// The first generation: products, customers, sales, sale_items, cash_entries
// and settings with their original columns.
extern const std::vector<std::string> kCreateFirstGeneration;

// A column added to an existing table: table name and column definition.
struct AddedColumn {
    const char* table;
    const char* definition;
};

extern const std::vector<AddedColumn> kVersion2Columns;
extern const std::vector<std::string> kVersion2Tables;
extern const std::vector<std::string> kVersion2Indexes;
extern const std::vector<AddedColumn> kVersion3Columns;
extern const std::vector<std::string> kVersion3Tables;  // tables and index
extern const std::vector<std::string> kVersion4Tables;  // tables and indexes
extern const std::vector<AddedColumn> kVersion5Columns;
extern const std::string kCustomersUniqueActiveName;   // version 6
extern const std::vector<AddedColumn> kVersion7Columns;
extern const std::vector<std::string> kVersion7Tables;
extern const std::vector<AddedColumn> kVersion9Columns;
extern const std::vector<std::string> kVersion9Tables;
extern const std::vector<std::string> kVersion10Tables;  // cloud_store, sync_metadata, sync_outbox
extern const std::vector<AddedColumn> kVersion11Columns;

// The 22 tables that carry the five sync columns, in the order the columns
// are added.
extern const std::vector<std::string> kSyncedTables;
// The five sync columns.
extern const std::vector<std::string> kSyncColumns;
// The fixed synchronised settings keys (any key starting with "receipt_" is
// synchronised too).
extern const std::vector<std::string> kSyncedSettingKeys;

}  // namespace tavlo::schema
