// Backup: the record of every table and the product pictures, written as
// indented JSON row by row. The same walk over the store builds the record in
// memory (_dump) and streams it to the file (createBackup), so both give the
// same content and the file is exactly the record's two-space dump.

#include "store/backup.h"

#include <fstream>
#include <system_error>

#include "store/app_database.h"
#include "store/backup_internal.h"
#include "util/base64.h"
#include "store/database.h"
#include "store/queries.h"
#include "util/clock.h"

namespace tavlo {

namespace fs = std::filesystem;

const char* const kInvalidBackupMessage = "ملف النسخة الاحتياطية غير صالح";

namespace backup_detail {

std::optional<std::int64_t> pictureKeyId(std::string_view key) {
    if (key.empty() || key.size() > 18) return std::nullopt;
    std::int64_t id = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + (c - '0');
    }
    return id;
}

}  // namespace backup_detail

namespace {

// ---- the walk over the store ------------------------------------------------

// Reads a product picture for the backup: a regular file no larger than the
// limit. Anything else (missing, a folder, a device, too large) is skipped.
std::optional<std::string> readPicture(const std::string& path) {
    std::error_code ec;
    const fs::path p(path);
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    const auto size = fs::file_size(p, ec);
    if (ec || size > BackupService::kMaxPictureBytes) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// Walks the record in file order, handing each part to the sink:
// header, then per table begin/rows/end, then the pictures, then finish.
template <typename Sink>
void walkBackup(Database& db, const std::string& createdAt, Sink& sink, const DataProgress& progress) {
    ReadSnapshot snapshot(db);
    std::int64_t total = 0;
    for (const auto& table : BackupService::backupTables())
        total += db.scalar("SELECT COUNT(*) FROM " + quoteIdentifier(table)).toInt();
    std::int64_t done = 0;
    if (progress) progress(0, total);

    sink.header(createdAt);
    for (const auto& table : BackupService::backupTables()) {
        sink.beginTable(table);
        Statement st(db, "SELECT * FROM " + quoteIdentifier(table));
        while (st.step()) {
            sink.row(st.row());
            if (++done % 5000 == 0 && progress) progress(done, total);
        }
        sink.endTable();
    }
    sink.endTables();

    Statement pictures(db, "SELECT id, image_path FROM products");
    while (pictures.step()) {
        const Value path = pictures.column(1);
        if (!path.isText() || path.text().empty()) continue;
        if (auto bytes = readPicture(path.text()))
            sink.picture(std::to_string(pictures.column(0).toInt()), tavlo::base64Encode(*bytes));
    }
    sink.finish();
    if (progress) progress(total, total);
}

// Builds the record in memory.
struct JsonSink {
    Json record = Json::object();
    Json* rows = nullptr;

    void header(const std::string& createdAt) {
        record["format"] = "ostrel-backup";
        record["version"] = BackupService::kFormatVersion;
        record["created_at"] = createdAt;
        record["tables"] = Json::object();
    }
    void beginTable(const std::string& table) {
        record["tables"][table] = Json::array();
        rows = &record["tables"][table];
    }
    void row(const Row& r) { rows->push_back(toJson(r)); }
    void endTable() {}
    void endTables() { record["product_images"] = Json::object(); }
    void picture(const std::string& key, std::string base64) { record["product_images"][key] = std::move(base64); }
    void finish() {}
};

// Writes the record as text, exactly as a two-space dump of it reads: each
// level indented by two more spaces, "key": value pairs, empty arrays and
// objects as [] and {}, no line break after the closing brace.
class TextSink {
public:
    explicit TextSink(std::ostream& out) : out_(out) {}

    void header(const std::string& createdAt) {
        out_ << "{\n  \"format\": \"ostrel-backup\",\n  \"version\": " << BackupService::kFormatVersion
             << ",\n  \"created_at\": " << text(createdAt) << ",\n  \"tables\": {";
    }
    void beginTable(const std::string& table) {
        out_ << (firstTable_ ? "\n    " : ",\n    ") << text(table) << ": [";
        firstTable_ = false;
        firstRow_ = true;
    }
    void row(const Row& r) {
        out_ << (firstRow_ ? "\n      {" : ",\n      {");
        firstRow_ = false;
        for (std::size_t i = 0; i < r.size(); ++i) {
            out_ << (i ? ",\n        " : "\n        ") << text(r.columns()[i]) << ": ";
            const Value& v = r.at(i);
            if (v.isInt())
                out_ << v.intValue();
            else if (v.isDouble())
                out_ << formatJsonDouble(v.doubleValue());
            else if (v.isText())
                out_ << text(v.text());
            else
                out_ << "null";
        }
        out_ << (r.size() ? "\n      }" : "}");
    }
    void endTable() { out_ << (firstRow_ ? "]" : "\n    ]"); }
    void endTables() { out_ << (firstTable_ ? "}" : "\n  }") << ",\n  \"product_images\": {"; }
    void picture(const std::string& key, const std::string& base64) {
        out_ << (firstPicture_ ? "\n    " : ",\n    ") << text(key) << ": \"" << base64 << '"';
        firstPicture_ = false;
    }
    void finish() { out_ << (firstPicture_ ? "}" : "\n  }") << "\n}"; }

private:
    // A JSON string: UTF-8 as is, control characters escaped; a malformed
    // byte sequence becomes U+FFFD rather than failing the whole backup.
    static std::string text(const std::string& s) {
        return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
    }

    std::ostream& out_;
    bool firstTable_ = true;
    bool firstRow_ = true;
    bool firstPicture_ = true;
};

}  // namespace

BackupService::BackupService(AppDatabase& store, fs::path outputFolder)
    : store_(store), outputFolder_(std::move(outputFolder)) {}

const std::vector<std::string>& BackupService::backupTables() {
    static const std::vector<std::string> tables = {
        "settings",         "categories",          "units",
        "users",            "warehouses",          "products",
        "customers",        "suppliers",           "sales",
        "sale_items",       "purchases",           "purchase_items",
        "purchase_returns", "purchase_return_items", "sale_returns",
        "sale_return_items", "stocktakes",         "stocktake_items",
        "inventory_movements", "customer_ledger",  "customer_payment_allocations",
        "supplier_ledger",  "expenses",            "cash_entries",
        "cash_closings",    "audit_log",           "cloud_store",
        "sync_metadata",    "sync_outbox",
    };
    return tables;
}

fs::path BackupService::picturesFolder() const { return store_.dataDir() / "product-images"; }

Json BackupService::_dump() {
    JsonSink sink;
    walkBackup(store_.database(), store_.clock().localNow(), sink, {});
    return std::move(sink.record);
}

fs::path BackupService::createBackup(const DataProgress& progress) {
    Database& db = store_.database();
    const std::string createdAt = store_.clock().localNow();
    platform::OutputFile file(outputFolder_, "tavlo-backup-" + fileNameTime(createdAt) + ".json");
    TextSink sink(file.stream());
    walkBackup(db, createdAt, sink, progress);
    return file.commit();
}

fs::path BackupService::_saveFile(const std::string& fileName, std::string_view bytes) {
    return platform::saveOutputFile(outputFolder_, fileName, bytes);
}

}  // namespace tavlo
