#pragma once
// Storage of the cloud service: stores, users, linked devices, sessions and
// the operation log of each store. The service talks to this interface only;
// the embedded default is one SQLite file (SqliteCloudStore), and another
// database can stand behind the same calls.
//
// Every call is atomic on its own. A push runs its whole body inside one
// transaction (pushTransaction): it is applied completely or not at all.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavlo::cloud {

struct StoreRecord {
    std::string id;
    std::string name;
    std::int64_t maxDevices = 0;
    std::string createdAt;
};

struct UserRecord {
    std::string id;
    std::string storeId;
    std::string username;
    std::string passwordHash;  // salted PBKDF2, never the password
    std::string role;          // "owner" or "cashier"
    std::string createdAt;
};

struct DeviceRecord {
    std::string id;
    std::string storeId;
    std::string deviceCode;
    std::string installationUuid;
    std::string platform;
    std::string label;
    bool linked = false;
    std::string linkedAt;
    std::optional<std::string> unlinkedAt;
    std::optional<std::string> lastSyncAt;
    std::int64_t cursor = 0;
    std::int64_t pendingOperations = 0;
};

// One issued pair of tokens, known to the store only by their SHA-256 hashes.
struct SessionRecord {
    std::string accessHash;
    std::string refreshHash;
    std::int64_t accessExpires = 0;   // Unix seconds
    std::int64_t refreshExpires = 0;  // Unix seconds
    std::string storeId;
    std::string userId;
    std::string deviceId;
};

// An operation as the log holds it.
struct LoggedOperation {
    std::int64_t seq = 0;  // position in the store's total order, from 1
    std::string operationId;
    std::string entityType;
    std::string entityUuid;
    std::string operationType;
    std::int64_t version = 0;
    std::optional<std::string> deletedAt;
    std::string originDeviceId;
    std::string payloadJson;
};

struct PullPage {
    std::vector<LoggedOperation> items;
    std::int64_t lastSeq = 0;  // the store's newest position when the page was read
};

enum class LinkOutcome { linked, limitReached };

// The calls a push makes inside its transaction.
class PushTransaction {
public:
    virtual ~PushTransaction() = default;
    // The version an operation with this id was applied with, if it was.
    virtual std::optional<std::int64_t> appliedVersion(const std::string& operationId) = 0;
    // The entity's current version; 0 when it has none yet.
    virtual std::int64_t entityVersion(const std::string& entityType, const std::string& entityUuid) = 0;
    virtual void setEntityVersion(const std::string& entityType, const std::string& entityUuid, std::int64_t version,
                                  const std::optional<std::string>& deletedAt) = 0;
    // Appends to the store's log; returns the operation's position.
    virtual std::int64_t append(const LoggedOperation& operation, const std::string& receivedAt) = 0;
};

class CloudStore {
public:
    virtual ~CloudStore() = default;

    // ---- administration ----
    virtual StoreRecord createStore(const std::string& name, std::int64_t maxDevices, const std::string& now) = 0;
    // Throws std::invalid_argument when the store is unknown or the name taken.
    virtual UserRecord addUser(const std::string& storeId, const std::string& username,
                               const std::string& passwordHash, const std::string& role, const std::string& now) = 0;
    virtual std::vector<StoreRecord> stores() = 0;
    virtual std::vector<UserRecord> users(const std::string& storeId) = 0;
    virtual std::vector<DeviceRecord> devices(const std::string& storeId) = 0;

    // ---- look-ups ----
    virtual std::optional<StoreRecord> store(const std::string& storeId) = 0;
    virtual std::optional<UserRecord> user(const std::string& storeId, const std::string& username) = 0;
    virtual std::optional<UserRecord> userById(const std::string& userId) = 0;
    virtual std::optional<DeviceRecord> device(const std::string& deviceId) = 0;

    // ---- devices ----
    // Links the device (found by code and installation, or made new) unless
    // the store already has maxDevices other linked devices. A device that is
    // already linked stays linked under the same id. Counting and linking are
    // one step.
    virtual std::pair<LinkOutcome, DeviceRecord> linkDevice(const std::string& storeId, const std::string& deviceCode,
                                                            const std::string& installationUuid,
                                                            const std::string& platform, const std::string& label,
                                                            const std::string& newDeviceId, const std::string& now) = 0;
    // Marks a linked device of the store unlinked; false when there is none.
    virtual bool unlinkDevice(const std::string& storeId, const std::string& deviceId, const std::string& now) = 0;
    virtual std::int64_t linkedDeviceCount(const std::string& storeId) = 0;
    virtual void recordAck(const std::string& deviceId, std::int64_t cursor, std::int64_t pendingOperations,
                           const std::string& now) = 0;

    // ---- sessions ----
    virtual void addSession(const SessionRecord& session, const std::string& now) = 0;
    virtual std::optional<SessionRecord> sessionByAccess(const std::string& accessHash) = 0;
    virtual std::optional<SessionRecord> sessionByRefresh(const std::string& refreshHash) = 0;
    // Replaces the session whose refresh hash is given by the new one, in one
    // step; none (and nothing changed) when there is no such session.
    virtual std::optional<SessionRecord> rotateSession(const std::string& refreshHash, const SessionRecord& next,
                                                       const std::string& now) = 0;
    // Forgets the device's sessions whose refresh expiry lies before nowSeconds,
    // or all of them.
    virtual void dropSessions(const std::string& deviceId, std::optional<std::int64_t> expiredBefore) = 0;

    // ---- the operation log ----
    // Runs body in one transaction of the store's log: committed when it
    // returns, undone when it throws.
    virtual void pushTransaction(const std::string& storeId, const std::function<void(PushTransaction&)>& body) = 0;
    // The store's operations after `after`, leaving out those of excludeDevice,
    // at most limit of them, in log order.
    virtual PullPage pull(const std::string& storeId, const std::string& excludeDevice, std::int64_t after,
                          std::int64_t limit) = 0;
};

}  // namespace tavlo::cloud
