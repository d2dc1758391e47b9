#pragma once
// BackupService: the whole store to one JSON backup file and back, and the
// deletion of whole sections of business data for a fresh start. Offered to
// administrators only (the screens check that).
//
// Backup file (format "ostrel-backup", version 4; UTF-8 JSON indented with
// two spaces, non-ASCII text written as is):
//   {"format", "version", "created_at",
//    "tables": {<29 tables in backupTables() order>: [rows, every column]},
//    "product_images": {"<product id>": "<picture bytes in Base64>"}}
//
// Backup and restore stream the file row by row, so a store of any size is
// written and read back in bounded memory.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/output_files.h"
#include "util/json.h"

namespace tavlo {

class AppDatabase;

// "ملف النسخة الاحتياطية غير صالح"
extern const char* const kInvalidBackupMessage;

// What a restore brought back.
struct RestoreSummary {
    std::int64_t rows = 0;      // rows inserted over all tables
    std::int64_t pictures = 0;  // product pictures written
};

// A section of business data that can be deleted whole.
struct DeletionSection {
    const char* key;
    const char* label;
    const char* description;
};

class BackupService {
public:
    static constexpr int kFormatVersion = 4;
    // A product picture larger than this is left out of a backup (no real
    // photo comes near it; it keeps a stray path from filling the file).
    static constexpr std::uintmax_t kMaxPictureBytes = 64u << 20;

    // outputFolder: where backups are saved (created before each save).
    BackupService(AppDatabase& store, std::filesystem::path outputFolder);

    // The 29 tables of a backup, in the order restore depends on.
    static const std::vector<std::string>& backupTables();
    // The sections of deleteSection, in the order the data screen shows them.
    static const std::vector<DeletionSection>& deletionSections();

    // Writes the backup file "tavlo-backup-<local time>.json" into the output
    // folder from one consistent state of the store; returns its full path.
    std::filesystem::path createBackup(const DataProgress& progress = {});

    // Replaces the content of the 29 tables (and empties the price lots) with
    // the backup file's rows, ids included, in one transaction; then puts the
    // product pictures in place. The file is read twice: once to check it
    // whole (nothing is touched when it is refused), once to load it.
    // Refused with kInvalidBackupMessage when the format, version or shape is
    // wrong; with the parser's message when it is not UTF-8 JSON; with a
    // DatabaseError when a row names a column its table lacks or breaks a
    // constraint. A refused or failed restore leaves the store and the
    // pictures exactly as they were.
    RestoreSummary restoreBackup(const std::filesystem::path& file, const DataProgress& progress = {});

    // Deletes one section (see deletionSections) in one transaction, after
    // its refusal check. Writes no audit row and queues nothing.
    void deleteSection(const std::string& key);

    // The backup record as one JSON value (the file's content). Meant for
    // small stores and tests; createBackup streams the same record.
    Json _dump();

    // Writes bytes to fileName in the output folder (replacing an existing
    // file, flushed to disk); returns the full path.
    std::filesystem::path _saveFile(const std::string& fileName, std::string_view bytes);

    const std::filesystem::path& outputFolder() const { return outputFolder_; }
    // Where restored product pictures go: "product-images" in the store's
    // data folder.
    std::filesystem::path picturesFolder() const;

private:
    AppDatabase& store_;
    std::filesystem::path outputFolder_;
};

}  // namespace tavlo
