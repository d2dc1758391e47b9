#pragma once
// AppDatabase: the store. It finds the database file, carries over an older
// one, opens the single connection on first use and brings the schema to the
// current version.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"
#include "util/json.h"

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

    // ---- settings, lookups and warehouses (settings_lookups.cpp) ----

    // The stored value of a setting; empty text when the key has no row.
    std::string setting(std::string_view key);
    // Stores a setting. A synchronised key (see isSyncedSettingKey) gets its
    // name-derived identity, a raised sync_version and an outbox operation in
    // the same transaction; any other key is written as key and value only.
    void setSetting(const std::string& key, const std::string& value);
    // Active categories / units, ordered by name_ar.
    Rows categories();
    Rows units();
    // Creates (no id) or renames and reactivates (id) a category or unit and
    // queues it for the cloud. table is "categories" or "units". Returns the id.
    std::int64_t saveLookup(const std::string& table, const std::string& nameAr, std::optional<std::int64_t> id);
    // Archives a category or unit and queues its deletion.
    void archiveLookup(const std::string& table, std::int64_t id);
    // Active warehouses, ordered by name.
    Rows warehouses();
    // Adds a warehouse (local only, never queued). Returns the new id.
    std::int64_t saveWarehouse(const std::string& name);
    // The setting active_warehouse_id as an integer; 1 when missing or not one.
    std::int64_t activeWarehouseId();

    // The store's own writer of outbox rows (settings, categories, units):
    // like SyncRepository::queueInTransaction but without payload_hash.
    void _queueRawSync(Transaction& tx, std::int64_t baseVersion, const std::string& entityType,
                       const std::string& entityUuid, const std::string& timestamp, const std::string& operationType,
                       const Json& payload);

    // True for the fixed synchronised keys and every key starting "receipt_".
    static bool isSyncedSettingKey(std::string_view key);

private:
    void open();
    void carryOverOlderFile();

    StoreLocation location_;
    Clock& clock_;
    std::mutex openMutex_;
    std::unique_ptr<Database> db_;
};

}  // namespace tavlo
