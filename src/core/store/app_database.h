#pragma once
// AppDatabase: the store. It finds the database file, carries over an older
// one, opens the single connection on first use and brings the schema to the
// current version.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"

namespace tavlo {

class Clock;

struct StoreLocation {
    std::filesystem::path dataDir;  // holds tavlo.db; created with its parents
    // Older files to copy when dataDir has no tavlo.db, tried in order.
    std::vector<std::filesystem::path> legacyFiles;

    // The data folder of this machine and the three older places.
    static StoreLocation forThisMachine();
    // Exactly the given folder, without carrying anything over.
    static StoreLocation exactly(std::filesystem::path dir);
};

class AppDatabase {
public:
    AppDatabase(StoreLocation location, Clock& clock);
    ~AppDatabase();

    // The open connection. The first call opens it (creating or upgrading the
    // file); concurrent first calls wait for that one opening. A failed
    // opening throws and the next call tries again.
    Database& database();

    std::filesystem::path filePath() const { return location_.dataDir / "tavlo.db"; }
    const std::filesystem::path& dataDir() const { return location_.dataDir; }
    Clock& clock() { return clock_; }

    // A new random version-4 UUID (lower-case 8-4-4-4-12).
    static std::string newSyncUuid();
    // The fixed UUID of a settings key: the same on every device.
    static std::string _settingSyncUuid(std::string_view key);

    // The stored value of a setting; empty text when the key has no row.
    std::string setting(std::string_view key);
    // Active categories / units, ordered by name_ar.
    Rows categories();
    Rows units();
    // Active warehouses, ordered by name.
    Rows warehouses();
    // The setting active_warehouse_id as an integer; 1 when missing or not one.
    std::int64_t activeWarehouseId();

private:
    void open();
    void carryOverOlderFile();

    StoreLocation location_;
    Clock& clock_;
    std::mutex openMutex_;
    std::unique_ptr<Database> db_;
};

}  // namespace tavlo
