/*
 * Keeps the sync service's stores, users, devices, sessions and operation log in one SQLite file.
 * A single read-write connection performs every write and most look-ups. Four read-only
 * connections, taken in turn, serve userById, sessionByAccess and pull without waiting on the
 * writer. A push runs the service's callback inside one transaction, through an object that
 * numbers each appended operation from the store's own counter, and pull later pages through those
 * numbers after a device's cursor. Device linking enforces the store's device limit, and sessions
 * hold token hashes that rotation replaces.
 */
#include "sqlite_cloud_store.h"

#include <stdexcept>

#include "util/uuid.h"

namespace tavlo::cloud {

namespace {

// Kept in SQLite's user_version. A file with a higher number is refused, and 0 means the schema
// has not been created yet.
constexpr int kSchemaVersion = 1;
constexpr int kReaders = 4;

// stores.last_seq is the per-store counter behind operations.seq. The UNIQUE (store_id,
// operation_id) constraint keeps an operation from being logged twice in a store. entity_versions
// holds the latest version and deletion time of each entity.
const char* const kSchema = R"SQL(
CREATE TABLE stores(
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  max_devices INTEGER NOT NULL CHECK (max_devices >= 0),
  last_seq INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL);
CREATE TABLE users(
  id TEXT PRIMARY KEY,
  store_id TEXT NOT NULL REFERENCES stores(id),
  username TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('owner', 'cashier')),
  created_at TEXT NOT NULL,
  UNIQUE (store_id, username));
CREATE TABLE devices(
  id TEXT PRIMARY KEY,
  store_id TEXT NOT NULL REFERENCES stores(id),
  device_code TEXT NOT NULL,
  installation_uuid TEXT NOT NULL,
  platform TEXT NOT NULL,
  label TEXT NOT NULL,
  linked INTEGER NOT NULL CHECK (linked IN (0, 1)),
  linked_at TEXT NOT NULL,
  unlinked_at TEXT,
  last_sync_at TEXT,
  cursor INTEGER NOT NULL DEFAULT 0,
  pending_operations INTEGER NOT NULL DEFAULT 0,
  UNIQUE (store_id, device_code, installation_uuid));
CREATE TABLE sessions(
  id INTEGER PRIMARY KEY,
  access_hash TEXT NOT NULL UNIQUE,
  refresh_hash TEXT NOT NULL UNIQUE,
  access_expires INTEGER NOT NULL,
  refresh_expires INTEGER NOT NULL,
  store_id TEXT NOT NULL REFERENCES stores(id),
  user_id TEXT NOT NULL REFERENCES users(id),
  device_id TEXT NOT NULL REFERENCES devices(id),
  created_at TEXT NOT NULL);
CREATE INDEX sessions_by_device ON sessions(device_id);
CREATE TABLE operations(
  store_id TEXT NOT NULL REFERENCES stores(id),
  seq INTEGER NOT NULL,
  operation_id TEXT NOT NULL,
  entity_type TEXT NOT NULL,
  entity_uuid TEXT NOT NULL,
  operation_type TEXT NOT NULL,
  version INTEGER NOT NULL,
  deleted_at TEXT,
  origin_device_id TEXT NOT NULL,
  payload TEXT NOT NULL,
  received_at TEXT NOT NULL,
  PRIMARY KEY (store_id, seq),
  UNIQUE (store_id, operation_id));
CREATE TABLE entity_versions(
  store_id TEXT NOT NULL REFERENCES stores(id),
  entity_type TEXT NOT NULL,
  entity_uuid TEXT NOT NULL,
  version INTEGER NOT NULL,
  deleted_at TEXT,
  PRIMARY KEY (store_id, entity_type, entity_uuid));
)SQL";

// Maps columns by name. The last_seq column is not carried into StoreRecord.
StoreRecord storeFrom(const Row& r) {
    return {r["id"].toText(), r["name"].toText(), r["max_devices"].toInt(), r["created_at"].toText()};
}

UserRecord userFrom(const Row& r) {
    return {r["id"].toText(),   r["store_id"].toText(), r["username"].toText(), r["password_hash"].toText(),
            r["role"].toText(), r["created_at"].toText()};
}

// Turns SQL NULL into an empty optional so that nullable columns keep their absence.
std::optional<std::string> optionalText(const Value& v) {
    if (v.isNull()) return std::nullopt;
    return v.toText();
}

DeviceRecord deviceFrom(const Row& r) {
    DeviceRecord d;
    d.id = r["id"].toText();
    d.storeId = r["store_id"].toText();
    d.deviceCode = r["device_code"].toText();
    d.installationUuid = r["installation_uuid"].toText();
    d.platform = r["platform"].toText();
    d.label = r["label"].toText();
    d.linked = r["linked"].toInt() == 1;
    d.linkedAt = r["linked_at"].toText();
    d.unlinkedAt = optionalText(r["unlinked_at"]);
    d.lastSyncAt = optionalText(r["last_sync_at"]);
    d.cursor = r["cursor"].toInt();
    d.pendingOperations = r["pending_operations"].toInt();
    return d;
}

SessionRecord sessionFrom(const Row& r) {
    return {r["access_hash"].toText(),    r["refresh_hash"].toText(), r["access_expires"].toInt(),
            r["refresh_expires"].toInt(), r["store_id"].toText(),     r["user_id"].toText(),
            r["device_id"].toText()};
}

// Runs only inside the transaction that pushTransaction opens. It borrows the writer connection,
// and every query is limited to storeId_.
class SqlitePushTransaction : public PushTransaction {
public:
    SqlitePushTransaction(Database& db, std::string storeId) : db_(db), storeId_(std::move(storeId)) {}

    // Gives the version already logged under this operation id in this store, or none for an
    // operation not seen before. This lets the caller tell a repeated push from a new one.
    std::optional<std::int64_t> appliedVersion(const std::string& operationId) override {
        const Value v = db_.scalar("SELECT version FROM operations WHERE store_id = ? AND operation_id = ?",
                                   {storeId_, operationId});
        if (v.isNull()) return std::nullopt;
        return v.toInt();
    }

    std::int64_t entityVersion(const std::string& entityType, const std::string& entityUuid) override {
        return db_
            .scalar("SELECT version FROM entity_versions WHERE store_id = ? AND entity_type = ? AND entity_uuid = ?",
                    {storeId_, entityType, entityUuid})
            .toInt();
    }

    // Inserts the entity or overwrites its version and deletion time. Passing no deletedAt stores
    // NULL, which clears an earlier deletion.
    void setEntityVersion(const std::string& entityType, const std::string& entityUuid, std::int64_t version,
                          const std::optional<std::string>& deletedAt) override {
        db_.execute(
            "INSERT INTO entity_versions(store_id, entity_type, entity_uuid, version, deleted_at) VALUES (?, ?, ?, ?, ?) "
            "ON CONFLICT(store_id, entity_type, entity_uuid) DO UPDATE SET version = excluded.version, "
            "deleted_at = excluded.deleted_at",
            {storeId_, entityType, entityUuid, version, Value(deletedAt)});
    }

    // Raises the counter and then reads it back within the same transaction, so the log's numbers
    // run 1, 2, 3… per store. For example, the first append to a new store moves last_seq from 0
    // to 1 and inserts seq 1. The counter and the row commit together, which is what pull relies
    // on.
    std::int64_t append(const LoggedOperation& op, const std::string& receivedAt) override {
        db_.execute("UPDATE stores SET last_seq = last_seq + 1 WHERE id = ?", {storeId_});
        const std::int64_t seq = db_.scalar("SELECT last_seq FROM stores WHERE id = ?", {storeId_}).toInt();
        db_.execute(
            "INSERT INTO operations(store_id, seq, operation_id, entity_type, entity_uuid, operation_type, version, "
            "deleted_at, origin_device_id, payload, received_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {storeId_, seq, op.operationId, op.entityType, op.entityUuid, op.operationType, op.version,
             Value(op.deletedAt), op.originDeviceId, op.payloadJson, receivedAt});
        return seq;
    }

private:
    Database& db_;
    std::string storeId_;
};

}  // namespace

SqliteCloudStore::SqliteCloudStore(const std::string& path) : db_(path) {
    // WAL lets the read-only connections read while the writer holds a transaction. The writer
    // migrates before the readers open, so they find the schema in place.
    db_.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;");
    migrate();
    for (int i = 0; i < kReaders; ++i) {
        readers_.push_back(std::make_unique<Database>(path));
        // query_only makes these connections refuse any write.
        readers_.back()->exec("PRAGMA query_only = ON;");
    }
}

// Hands out the readers in turn; successive calls 0 to 4 get readers 0, 1, 2, 3 and then 0 again.
Database& SqliteCloudStore::reader() { return *readers_[nextReader_++ % readers_.size()]; }

// Runs in a transaction. Version 0 is a new file, which gets the whole schema and version 1.
// Version 1 is left as it is, and a higher version throws.
void SqliteCloudStore::migrate() {
    inTransaction(db_, [&](Transaction&) {
        const int version = db_.userVersion();
        if (version > kSchemaVersion)
            throw std::runtime_error("the cloud database was written by a newer version of tavlo-cloud");
        if (version == 0) {
            db_.exec(kSchema);
            db_.setUserVersion(kSchemaVersion);
        }
    });
}

// ---- administration ----

StoreRecord SqliteCloudStore::createStore(const std::string& name, std::int64_t maxDevices, const std::string& now) {
    // The id is a random UUID, and last_seq starts at the column default of 0.
    StoreRecord s{randomUuid(), name, maxDevices, now};
    db_.execute("INSERT INTO stores(id, name, max_devices, created_at) VALUES (?, ?, ?, ?)",
                {s.id, s.name, s.maxDevices, s.createdAt});
    return s;
}

UserRecord SqliteCloudStore::addUser(const std::string& storeId, const std::string& username,
                                     const std::string& passwordHash, const std::string& role, const std::string& now) {
    // The store and user checks run in the same transaction as the insert. A missing store or a
    // taken name therefore fails with a readable message before the UNIQUE constraint would.
    return inTransaction(db_, [&](Transaction&) {
        if (!store(storeId)) throw std::invalid_argument("no store has this id");
        if (user(storeId, username)) throw std::invalid_argument("the store already has a user of this name");
        UserRecord u{randomUuid(), storeId, username, passwordHash, role, now};
        db_.execute(
            "INSERT INTO users(id, store_id, username, password_hash, role, created_at) VALUES (?, ?, ?, ?, ?, ?)",
            {u.id, u.storeId, u.username, u.passwordHash, u.role, u.createdAt});
        return u;
    });
}

std::vector<StoreRecord> SqliteCloudStore::stores() {
    std::vector<StoreRecord> out;
    // Ordering by creation time, then by id, keeps the listing stable when two stores share a
    // timestamp.
    for (const Row& r : db_.query("SELECT * FROM stores ORDER BY created_at, id")) out.push_back(storeFrom(r));
    return out;
}

std::vector<UserRecord> SqliteCloudStore::users(const std::string& storeId) {
    std::vector<UserRecord> out;
    for (const Row& r : db_.query("SELECT * FROM users WHERE store_id = ? ORDER BY created_at, username", {storeId}))
        out.push_back(userFrom(r));
    return out;
}

std::vector<DeviceRecord> SqliteCloudStore::devices(const std::string& storeId) {
    std::vector<DeviceRecord> out;
    for (const Row& r : db_.query("SELECT * FROM devices WHERE store_id = ? ORDER BY linked_at, id", {storeId}))
        out.push_back(deviceFrom(r));
    return out;
}

// ---- look-ups ----

std::optional<StoreRecord> SqliteCloudStore::store(const std::string& storeId) {
    // Uses the writer connection. When called inside addUser's transaction, it therefore sees that
    // transaction's own state.
    const auto r = db_.queryRow("SELECT * FROM stores WHERE id = ?", {storeId});
    if (!r) return std::nullopt;
    return storeFrom(*r);
}

std::optional<UserRecord> SqliteCloudStore::user(const std::string& storeId, const std::string& username) {
    const auto r = db_.queryRow("SELECT * FROM users WHERE store_id = ? AND username = ?", {storeId, username});
    if (!r) return std::nullopt;
    return userFrom(*r);
}

std::optional<UserRecord> SqliteCloudStore::userById(const std::string& userId) {
    // Read on a reader connection, so it does not wait behind the writer and sees only committed
    // data.
    const auto r = reader().queryRow("SELECT * FROM users WHERE id = ?", {userId});
    if (!r) return std::nullopt;
    return userFrom(*r);
}

std::optional<DeviceRecord> SqliteCloudStore::device(const std::string& deviceId) {
    // Uses the writer connection, so linkDevice can read back a row it has just written before
    // committing.
    const auto r = db_.queryRow("SELECT * FROM devices WHERE id = ?", {deviceId});
    if (!r) return std::nullopt;
    return deviceFrom(*r);
}

// ---- devices ----

std::pair<LinkOutcome, DeviceRecord> SqliteCloudStore::linkDevice(const std::string& storeId,
                                                                  const std::string& deviceCode,
                                                                  const std::string& installationUuid,
                                                                  const std::string& platform,
                                                                  const std::string& label,
                                                                  const std::string& newDeviceId,
                                                                  const std::string& now) {
    // Looks for the device by store, device code and installation UUID. An already linked device
    // is returned as is, without a limit check. Otherwise the store's linked count must stay below
    // max_devices: with a limit of 2 and two devices linked, a third gets limitReached, with an
    // empty DeviceRecord when no row existed. A previously unlinked row is relinked under its old
    // id, keeping its cursor, platform and label. A device never seen before is inserted with
    // newDeviceId.
    return inTransaction(db_, [&](Transaction&) -> std::pair<LinkOutcome, DeviceRecord> {
        const auto existing =
            db_.queryRow("SELECT * FROM devices WHERE store_id = ? AND device_code = ? AND installation_uuid = ?",
                         {storeId, deviceCode, installationUuid});
        if (existing && (*existing)["linked"].toInt() == 1) return {LinkOutcome::linked, deviceFrom(*existing)};
        const std::int64_t max = db_.scalar("SELECT max_devices FROM stores WHERE id = ?", {storeId}).toInt();
        if (linkedDeviceCount(storeId) >= max)
            return {LinkOutcome::limitReached, existing ? deviceFrom(*existing) : DeviceRecord{}};
        if (existing) {
            const std::string id = (*existing)["id"].toText();
            db_.execute("UPDATE devices SET linked = 1, linked_at = ?, unlinked_at = NULL WHERE id = ?", {now, id});
            return {LinkOutcome::linked, *device(id)};
        }
        db_.execute(
            "INSERT INTO devices(id, store_id, device_code, installation_uuid, platform, label, linked, linked_at) "
            "VALUES (?, ?, ?, ?, ?, ?, 1, ?)",
            {newDeviceId, storeId, deviceCode, installationUuid, platform, label, now});
        return {LinkOutcome::linked, *device(newDeviceId)};
    });
}

// Returns true only when a linked device of this store changed. An id that is already unlinked,
// unknown, or belongs to another store gives false.
bool SqliteCloudStore::unlinkDevice(const std::string& storeId, const std::string& deviceId, const std::string& now) {
    return db_.execute("UPDATE devices SET linked = 0, unlinked_at = ? WHERE id = ? AND store_id = ? AND linked = 1",
                       {now, deviceId, storeId}) > 0;
}

std::int64_t SqliteCloudStore::linkedDeviceCount(const std::string& storeId) {
    return db_.scalar("SELECT COUNT(*) FROM devices WHERE store_id = ? AND linked = 1", {storeId}).toInt();
}

void SqliteCloudStore::recordAck(const std::string& deviceId, std::int64_t cursor, std::int64_t pendingOperations,
                                 const std::string& now) {
    // Overwrites the cursor and pending count with the values given; it does not compare them with
    // the stored values.
    db_.execute("UPDATE devices SET cursor = ?, pending_operations = ?, last_sync_at = ? WHERE id = ?",
                {cursor, pendingOperations, now, deviceId});
}

// ---- sessions ----

void SqliteCloudStore::addSession(const SessionRecord& s, const std::string& now) {
    // Stores only token hashes; the row id is assigned by SQLite.
    db_.execute(
        "INSERT INTO sessions(access_hash, refresh_hash, access_expires, refresh_expires, store_id, user_id, device_id, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {s.accessHash, s.refreshHash, s.accessExpires, s.refreshExpires, s.storeId, s.userId, s.deviceId, now});
}

std::optional<SessionRecord> SqliteCloudStore::sessionByAccess(const std::string& accessHash) {
    // Read on a reader connection because every authenticated request looks up its access hash.
    const auto r = reader().queryRow("SELECT * FROM sessions WHERE access_hash = ?", {accessHash});
    if (!r) return std::nullopt;
    return sessionFrom(*r);
}

std::optional<SessionRecord> SqliteCloudStore::sessionByRefresh(const std::string& refreshHash) {
    const auto r = db_.queryRow("SELECT * FROM sessions WHERE refresh_hash = ?", {refreshHash});
    if (!r) return std::nullopt;
    return sessionFrom(*r);
}

std::optional<SessionRecord> SqliteCloudStore::rotateSession(const std::string& refreshHash, const SessionRecord& next,
                                                             const std::string& now) {
    // Within one transaction, the old session row is deleted and the new one is inserted. A
    // refresh hash is therefore accepted at most once. The new session takes its store, user and
    // device from the old row, whatever next holds. The old record is returned, or none when the
    // hash is unknown.
    return inTransaction(db_, [&](Transaction&) -> std::optional<SessionRecord> {
        const auto r = db_.queryRow("SELECT * FROM sessions WHERE refresh_hash = ?", {refreshHash});
        if (!r) return std::nullopt;
        SessionRecord old = sessionFrom(*r);
        db_.execute("DELETE FROM sessions WHERE refresh_hash = ?", {refreshHash});
        SessionRecord fresh = next;
        fresh.storeId = old.storeId;
        fresh.userId = old.userId;
        fresh.deviceId = old.deviceId;
        addSession(fresh, now);
        return old;
    });
}

void SqliteCloudStore::dropSessions(const std::string& deviceId, std::optional<std::int64_t> expiredBefore) {
    // Deletes only sessions whose refresh expiry is strictly earlier. With expiredBefore 1000, a
    // session expiring at 999 goes and one expiring at 1000 stays. Without expiredBefore, every
    // session of the device is deleted.
    if (expiredBefore)
        db_.execute("DELETE FROM sessions WHERE device_id = ? AND refresh_expires < ?", {deviceId, *expiredBefore});
    else
        db_.execute("DELETE FROM sessions WHERE device_id = ?", {deviceId});
}

// ---- the operation log ----

void SqliteCloudStore::pushTransaction(const std::string& storeId,
                                       const std::function<void(PushTransaction&)>& body) {
    // All of the body's reads and writes go through one transaction on the writer connection, so
    // the appended operations and last_seq commit together.
    inTransaction(db_, [&](Transaction&) {
        SqlitePushTransaction tx(db_, storeId);
        body(tx);
    });
}

PullPage SqliteCloudStore::pull(const std::string& storeId, const std::string& excludeDevice, std::int64_t after,
                                std::int64_t limit) {
    // The newest position first, then only operations up to it: a push
    // commits its operations and the position together, so the page matches
    // the position without holding a transaction.
    Database& db = reader();
    PullPage page;
    // lastSeq is the end of the log, not the seq of the last returned item. Operations pushed by
    // the excluded device are skipped but still counted. For example, with after 10, last_seq 15,
    // seq 12 from excludeDevice and a limit of 2, the items are 11 and 13 while lastSeq is 15.
    page.lastSeq = db.scalar("SELECT last_seq FROM stores WHERE id = ?", {storeId}).toInt();
    const Rows rows = db.query(
        "SELECT seq, operation_id, entity_type, entity_uuid, operation_type, version, deleted_at, "
        "origin_device_id, payload FROM operations WHERE store_id = ? AND seq > ? AND seq <= ? "
        "AND origin_device_id <> ? ORDER BY seq LIMIT ?",
        {storeId, after, page.lastSeq, excludeDevice, limit});
    // received_at is not selected, so pulled operations carry no receipt time.
    for (const Row& r : rows) {
        LoggedOperation op;
        op.seq = r["seq"].toInt();
        op.operationId = r["operation_id"].toText();
        op.entityType = r["entity_type"].toText();
        op.entityUuid = r["entity_uuid"].toText();
        op.operationType = r["operation_type"].toText();
        op.version = r["version"].toInt();
        op.deletedAt = optionalText(r["deleted_at"]);
        op.originDeviceId = r["origin_device_id"].toText();
        op.payloadJson = r["payload"].toText();
        page.items.push_back(std::move(op));
    }
    return page;
}

}  // namespace tavlo::cloud
