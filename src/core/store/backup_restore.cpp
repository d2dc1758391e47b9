// Restore: the backup file is read as a stream of JSON events (never held
// whole in memory), twice.
//
// The first reading checks everything that can be checked without the
// store's data: UTF-8 JSON, the format, version and tables, the shape of
// every row, every column name against the table's real columns, every
// picture key and its Base64. Nothing is touched when it finds a fault.
//
// The second reading runs inside one transaction: it empties the price lots
// and the 29 tables, inserts each row as it arrives (column names checked
// again and quoted, values bound), and stages the pictures in a private
// folder. The picture paths are set in the same transaction; only after the
// commit are the staged pictures moved into place. Any failure rolls the
// transaction back and removes the staged pictures.

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "store/app_database.h"
#include "store/backup.h"
#include "store/backup_internal.h"
#include "util/base64.h"
#include "store/database.h"
#include "util/crypto.h"
#include "util/errors.h"

namespace tavlo {

namespace fs = std::filesystem;

namespace {

using SaxJson = nlohmann::json;  // the event types of the reader

// The real columns of each backup table, read from the store's schema.
using TableColumns = std::unordered_map<std::string, std::unordered_set<std::string>>;

TableColumns readColumns(Database& db) {
    TableColumns out;
    for (const auto& table : BackupService::backupTables()) {
        auto& cols = out[table];
        for (const auto& r : db.query("SELECT name FROM pragma_table_info(?)", {table})) cols.insert(r.at(0).toText());
    }
    return out;
}

std::string shortened(const std::string& s) { return s.size() <= 80 ? s : s.substr(0, 80) + "..."; }

// Receives the rows and pictures of the file as they are read.
class RestoreTarget {
public:
    virtual ~RestoreTarget() = default;
    virtual void row(const std::string& table, std::vector<std::pair<std::string, Value>>& columns) = 0;
    virtual void picture(std::int64_t productId, const std::string& bytes) = 0;
};

// The event handler. It follows where in the record each event falls and
// reports every fault of shape. In checking mode (no target) the first fault
// is remembered and reading goes on, so that a wrong format or version, which
// may come later in the file, is still reported first.
class BackupReader {
public:
    BackupReader(const TableColumns& columns, RestoreTarget* target) : columns_(columns), target_(target) {}

    std::int64_t rows() const { return rows_; }
    std::int64_t pictures() const { return pictures_; }

    // The checks of the record's head, then the first fault of shape.
    void finish() const {
        if (!headValid()) throw InvalidInputError(kInvalidBackupMessage);
        if (fault_) std::rethrow_exception(fault_);
    }

    // ---- events ----

    bool null() { return scalar(Value(), Kind::Null); }
    bool boolean(bool v) { return scalar(Value(v ? 1 : 0), Kind::Bool); }
    bool number_integer(SaxJson::number_integer_t v) { return scalar(Value(static_cast<long long>(v)), Kind::Number); }
    bool number_unsigned(SaxJson::number_unsigned_t v) {
        if (v <= static_cast<SaxJson::number_unsigned_t>(INT64_MAX))
            return scalar(Value(static_cast<long long>(v)), Kind::Number);
        return scalar(Value(static_cast<double>(v)), Kind::Number);
    }
    bool number_float(SaxJson::number_float_t v, const std::string&) { return scalar(Value(v), Kind::Number); }
    bool string(std::string& v) {
        stringValue_ = &v;
        const bool r = scalar(Value(), Kind::String);
        stringValue_ = nullptr;
        return r;
    }
    bool binary(SaxJson::binary_t&) { return scalar(Value(), Kind::Other); }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& k) {
        Frame& f = stack_.back();
        switch (f.ctx) {
            case Ctx::Top:
                topKey_ = k == "format"           ? TopKey::Format
                          : k == "version"        ? TopKey::Version
                          : k == "tables"         ? TopKey::Tables
                          : k == "product_images" ? TopKey::Images
                                                  : TopKey::Other;
                break;
            case Ctx::Tables: {
                const auto it = columns_.find(k);
                table_ = it == columns_.end() ? nullptr : &*it;
                if (table_ && !seenTables_.insert(k).second)
                    fault(InvalidInputError(kInvalidBackupMessage));  // the same table twice
                break;
            }
            case Ctx::Row:
                column_ = k;
                break;
            case Ctx::Images:
                pictureKey_ = k;
                break;
            case Ctx::Skip:
            case Ctx::TableRows:
                break;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        throw InvalidInputError(e.what());
    }

private:
    enum class Ctx { Top, Tables, TableRows, Row, Images, Skip };
    enum class TopKey { None, Format, Version, Tables, Images, Other };
    enum class Kind { Null, Bool, Number, String, Other };
    struct Frame {
        Ctx ctx;
        int depth = 0;  // nesting inside a skipped value
    };

    bool headValid() const { return formatValid_ && tablesSeen_; }

    // A fault of shape: thrown at once when loading, remembered when checking.
    template <typename E>
    void fault(const E& e) {
        if (target_) throw e;
        if (!fault_) fault_ = std::make_exception_ptr(e);
    }
    // A fault of the head: always the invalid-file message, at once.
    [[noreturn]] static void invalid() { throw InvalidInputError(kInvalidBackupMessage); }

    void skip() { stack_.push_back({Ctx::Skip, 1}); }

    bool open(bool object) {
        if (stack_.empty()) {
            if (!object) invalid();  // the record must be an object
            stack_.push_back({Ctx::Top});
            return true;
        }
        Frame& f = stack_.back();
        switch (f.ctx) {
            case Ctx::Skip:
                ++f.depth;
                break;
            case Ctx::Top: {
                const TopKey k = topKey_;
                topKey_ = TopKey::None;
                if (k == TopKey::Format || k == TopKey::Version) invalid();
                if (k == TopKey::Tables) {
                    if (!object || tablesSeen_) invalid();
                    tablesSeen_ = true;
                    stack_.push_back({Ctx::Tables});
                } else if (k == TopKey::Images && object) {
                    if (imagesSeen_) fault(InvalidInputError(kInvalidBackupMessage));
                    imagesSeen_ = true;
                    stack_.push_back({Ctx::Images});
                } else {
                    skip();  // another key, or pictures that are not an object
                }
                break;
            }
            case Ctx::Tables:
                if (table_ && !object) {
                    stack_.push_back({Ctx::TableRows});
                } else {
                    if (table_) fault(InvalidInputError(kInvalidBackupMessage));  // rows must be an array
                    skip();
                }
                break;
            case Ctx::TableRows:
                if (object) {
                    rowValues_.clear();
                    stack_.push_back({Ctx::Row});
                } else {
                    fault(InvalidInputError(kInvalidBackupMessage));  // a row must be an object
                    skip();
                }
                break;
            case Ctx::Row:
            case Ctx::Images:
                fault(InvalidInputError(kInvalidBackupMessage));  // nested value
                skip();
                break;
        }
        return true;
    }

    bool close() {
        Frame& f = stack_.back();
        if (f.ctx == Ctx::Skip) {
            if (--f.depth == 0) stack_.pop_back();
            return true;
        }
        if (f.ctx == Ctx::Row) finishRow();
        stack_.pop_back();
        return true;
    }

    bool scalar(const Value& v, Kind kind) {
        if (stack_.empty()) invalid();  // the record must be an object
        Frame& f = stack_.back();
        switch (f.ctx) {
            case Ctx::Skip:
                break;
            case Ctx::Top:
                switch (topKey_) {
                    case TopKey::Format:
                        formatValid_ = kind == Kind::String &&
                                       (*stringValue_ == "ostrel-backup" || *stringValue_ == "tavlo-backup");
                        if (!formatValid_) invalid();
                        break;
                    case TopKey::Version:
                        // Null counts as 0; a number is read as a whole number
                        // (fraction dropped), so anything below 5 passes.
                        if (kind == Kind::Number) {
                            const double d = v.isInt() ? static_cast<double>(v.intValue()) : v.doubleValue();
                            if (!(d < BackupService::kFormatVersion + 1)) invalid();
                        } else if (kind != Kind::Null) {
                            invalid();
                        }
                        break;
                    case TopKey::Tables:
                        invalid();  // tables must be an object
                    default:
                        break;  // other keys and pictures that are not an object
                }
                topKey_ = TopKey::None;
                break;
            case Ctx::Tables:
                // A table given as null counts as missing; any other plain value is a fault.
                if (table_ && kind != Kind::Null) fault(InvalidInputError(kInvalidBackupMessage));
                break;
            case Ctx::TableRows:
                fault(InvalidInputError(kInvalidBackupMessage));  // a row must be an object
                break;
            case Ctx::Row:
                if (kind == Kind::Other) {
                    fault(InvalidInputError(kInvalidBackupMessage));
                    break;
                }
                setColumn(kind == Kind::String ? Value(std::move(*stringValue_)) : v);
                break;
            case Ctx::Images:
                pictureEntry(kind);
                break;
        }
        return true;
    }

    void setColumn(Value v) {
        if (!table_->second.count(column_)) {
            fault(DatabaseError("table " + table_->first + " has no column named " + shortened(column_)));
            return;
        }
        // A key given twice in one row: the later value counts.
        for (auto& [name, value] : rowValues_)
            if (name == column_) {
                value = std::move(v);
                return;
            }
        rowValues_.emplace_back(column_, std::move(v));
    }

    void finishRow() {
        ++rows_;
        if (target_) target_->row(table_->first, rowValues_);
    }

    void pictureEntry(Kind kind) {
        const auto id = backup_detail::pictureKeyId(pictureKey_);
        if (!id || kind != Kind::String) {
            fault(InvalidInputError(kInvalidBackupMessage));
            return;
        }
        auto bytes = tavlo::base64Decode(*stringValue_);
        if (!bytes) {
            fault(InvalidInputError(kInvalidBackupMessage));
            return;
        }
        ++pictures_;
        if (target_) target_->picture(*id, *bytes);
    }

    const TableColumns& columns_;
    RestoreTarget* target_;
    std::vector<Frame> stack_;
    TopKey topKey_ = TopKey::None;
    const TableColumns::value_type* table_ = nullptr;
    std::set<std::string> seenTables_;
    std::string column_;
    std::string pictureKey_;
    std::string* stringValue_ = nullptr;
    std::vector<std::pair<std::string, Value>> rowValues_;
    bool formatValid_ = false;
    bool tablesSeen_ = false;
    bool imagesSeen_ = false;
    std::int64_t rows_ = 0;
    std::int64_t pictures_ = 0;
    std::exception_ptr fault_;
};

void readBackup(const fs::path& file, BackupReader& reader) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::vector<char> buffer(1 << 20);
    in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    SaxJson::sax_parse(in, &reader, nlohmann::detail::input_format_t::json, true);
    reader.finish();
}

// Inserts the rows and stages the pictures, inside the restore transaction.
class Loader : public RestoreTarget {
public:
    Loader(Database& db, fs::path staging, std::int64_t total, const DataProgress& progress)
        : db_(db), staging_(std::move(staging)), total_(total), progress_(progress) {}

    void row(const std::string& table, std::vector<std::pair<std::string, Value>>& columns) override {
        std::string key = table;
        for (const auto& c : columns) key += '\x1f' + c.first;
        auto it = statements_.find(key);
        if (it == statements_.end()) {
            // Rows of one table nearly always share their columns; a file
            // that varies them endlessly must not grow this without bound.
            if (statements_.size() >= 64) statements_.clear();
            std::string sql = "INSERT INTO " + quoteIdentifier(table);
            if (columns.empty()) {
                sql += " DEFAULT VALUES";
            } else {
                std::string names, marks;
                for (std::size_t i = 0; i < columns.size(); ++i) {
                    names += (i ? ", " : "") + quoteIdentifier(columns[i].first);
                    marks += i ? ", ?" : "?";
                }
                sql += " (" + names + ") VALUES (" + marks + ")";
            }
            it = statements_.emplace(key, std::make_unique<Statement>(db_, sql)).first;
        }
        Statement& st = *it->second;
        st.reset();
        for (std::size_t i = 0; i < columns.size(); ++i) st.bind(static_cast<int>(i + 1), columns[i].second);
        while (st.step()) {
        }
        if (++done_ % 5000 == 0 && progress_) progress_(done_, total_);
    }

    void picture(std::int64_t productId, const std::string& bytes) override {
        std::error_code ec;
        fs::create_directories(staging_, ec);
        if (ec) throw std::runtime_error("cannot create " + staging_.string() + ": " + ec.message());
        const fs::path file = staging_ / (std::to_string(productId) + ".jpg");
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) throw std::runtime_error("cannot write " + file.string());
        staged_.insert(productId);
    }

    const std::set<std::int64_t>& staged() const { return staged_; }
    std::int64_t done() const { return done_; }

private:
    Database& db_;
    fs::path staging_;
    std::int64_t total_;
    const DataProgress& progress_;
    std::int64_t done_ = 0;
    std::map<std::string, std::unique_ptr<Statement>> statements_;
    std::set<std::int64_t> staged_;
};

// A private folder for the pictures of one restore, removed with what is
// left in it at the end of the scope.
class StagingFolder {
public:
    explicit StagingFolder(const fs::path& picturesFolder) {
        std::uint8_t random[8];
        secureRandomBytes(random, sizeof random);
        path_ = picturesFolder / (".restore-" + toHex(random, sizeof random));
    }
    ~StagingFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

RestoreSummary BackupService::restoreBackup(const fs::path& file, const DataProgress& progress) {
    Database& db = store_.database();
    const TableColumns columns = readColumns(db);

    // First reading: check the whole file; nothing is touched yet.
    BackupReader check(columns, nullptr);
    readBackup(file, check);
    const std::int64_t total = check.rows();
    if (progress) progress(0, total);

    const fs::path pictures = picturesFolder();
    StagingFolder staging(pictures);
    RestoreSummary summary;
    std::set<std::int64_t> staged;
    inTransaction(db, [&](Transaction&) {
        // The file's tables may come in any order: references are checked
        // once, at the commit, against the whole restored content.
        db.exec("PRAGMA defer_foreign_keys = ON");
        db.exec("DELETE FROM product_price_lots");
        const auto& tables = backupTables();
        for (auto it = tables.rbegin(); it != tables.rend(); ++it) db.exec("DELETE FROM " + quoteIdentifier(*it));

        Loader loader(db, staging.path(), total, progress);
        BackupReader load(columns, &loader);
        readBackup(file, load);
        for (const std::int64_t id : loader.staged())
            db.execute("UPDATE products SET image_path = ? WHERE id = ?",
                       {(pictures / (std::to_string(id) + ".jpg")).string(), id});
        summary.rows = loader.done();
        staged = loader.staged();
    });

    // The data is in: move the pictures into place, replacing older files.
    for (const std::int64_t id : staged) {
        const std::string name = std::to_string(id) + ".jpg";
        std::error_code ec;
        fs::rename(staging.path() / name, pictures / name, ec);
        if (ec) throw std::runtime_error("cannot put the picture " + (pictures / name).string() + " in place: " + ec.message());
        ++summary.pictures;
    }
    if (progress) progress(total, total);
    return summary;
}

}  // namespace tavlo
