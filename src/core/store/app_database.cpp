#include "store/app_database.h"

#include <system_error>

#include "platform/folders.h"
#include "store/migrations.h"
#include "util/clock.h"
#include "util/errors.h"
#include "util/uuid.h"

namespace tavlo {

namespace fs = std::filesystem;

StoreLocation StoreLocation::forThisMachine() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    const fs::path dir = platform::dataFolder(platform::processEnvironment(), cwd);
    return {dir, platform::legacyDatabaseFiles(platform::executableDir(), cwd)};
}

StoreLocation StoreLocation::exactly(fs::path dir) { return {std::move(dir), {}}; }

AppDatabase::AppDatabase(StoreLocation location, Clock& clock) : location_(std::move(location)), clock_(clock) {}

AppDatabase::~AppDatabase() = default;

Database& AppDatabase::database() {
    std::lock_guard lock(openMutex_);
    if (!db_) open();
    return *db_;
}

void AppDatabase::open() {
    std::error_code ec;
    fs::create_directories(location_.dataDir, ec);
    if (ec) throw std::runtime_error("cannot create the data folder " + location_.dataDir.string() + ": " + ec.message());
    carryOverOlderFile();

    auto db = std::make_unique<Database>(filePath().string());
    try {
        migrations::bringToCurrentVersion(*db, clock_);
    } catch (const DatabaseError& e) {
        throw DatabaseError(std::string(e.what()) + ": " + filePath().string(), e.code());
    }
    // Settings of the connection itself, after the schema is in place so that a
    // failed upgrade leaves the file exactly as it was.
    db->exec("PRAGMA journal_mode = WAL");
    db->exec("PRAGMA synchronous = FULL");
    // Reads of large lists and reports: a 64 MB page cache and the file read
    // through a memory map (up to 1 GB) instead of a copy per page, which
    // roughly halves a year's report and the catalogue search on a store of
    // several hundred megabytes. Writes still go through the journal.
    db->exec("PRAGMA cache_size = -65536");
    db->exec("PRAGMA mmap_size = 1073741824");
    db_ = std::move(db);
}

void AppDatabase::carryOverOlderFile() {
    const fs::path target = filePath();
    std::error_code ec;
    if (fs::exists(target, ec)) return;
    for (const auto& source : location_.legacyFiles) {
        if (!fs::is_regular_file(source, ec)) continue;
        if (fs::equivalent(source, target, ec)) continue;
        // Copy beside the target first and rename, so an interrupted copy never
        // leaves a partial file that would later be opened as the store. A
        // write-ahead log next to the source holds committed data too.
        const fs::path partial = target.string() + ".partial";
        fs::copy_file(source, partial, fs::copy_options::overwrite_existing);
        const fs::path wal = source.string() + "-wal";
        if (fs::is_regular_file(wal, ec)) fs::copy_file(wal, target.string() + "-wal", fs::copy_options::overwrite_existing);
        fs::rename(partial, target);
        return;
    }
}

std::string AppDatabase::newSyncUuid() { return randomUuid(); }

std::string AppDatabase::_settingSyncUuid(std::string_view key) {
    return nameDerivedUuid("korvel-setting:" + std::string(key));
}

}  // namespace tavlo
