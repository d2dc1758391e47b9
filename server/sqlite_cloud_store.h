#pragma once
// The embedded storage of the cloud service: one SQLite file, opened in WAL
// mode with full synchronisation, so a push that was answered survives a crash.
// Writes go through one connection; the reads of every request (sessions,
// devices, users, pull pages) through a few more, which WAL lets run beside
// the writer.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "cloud_store.h"
#include "store/database.h"

namespace tavlo::cloud {

class SqliteCloudStore : public CloudStore {
public:
    // Opens (or creates) the file and brings its schema up to date.
    explicit SqliteCloudStore(const std::string& path);

    StoreRecord createStore(const std::string& name, std::int64_t maxDevices, const std::string& now) override;
    UserRecord addUser(const std::string& storeId, const std::string& username, const std::string& passwordHash,
                       const std::string& role, const std::string& now) override;
    std::vector<StoreRecord> stores() override;
    std::vector<UserRecord> users(const std::string& storeId) override;
    std::vector<DeviceRecord> devices(const std::string& storeId) override;

    std::optional<StoreRecord> store(const std::string& storeId) override;
    std::optional<UserRecord> user(const std::string& storeId, const std::string& username) override;
    std::optional<UserRecord> userById(const std::string& userId) override;
    std::optional<DeviceRecord> device(const std::string& deviceId) override;

    std::pair<LinkOutcome, DeviceRecord> linkDevice(const std::string& storeId, const std::string& deviceCode,
                                                    const std::string& installationUuid, const std::string& platform,
                                                    const std::string& label, const std::string& newDeviceId,
                                                    const std::string& now) override;
    bool unlinkDevice(const std::string& storeId, const std::string& deviceId, const std::string& now) override;
    std::int64_t linkedDeviceCount(const std::string& storeId) override;
    void recordAck(const std::string& deviceId, std::int64_t cursor, std::int64_t pendingOperations,
                   const std::string& now) override;

    void addSession(const SessionRecord& session, const std::string& now) override;
    std::optional<SessionRecord> sessionByAccess(const std::string& accessHash) override;
    std::optional<SessionRecord> sessionByRefresh(const std::string& refreshHash) override;
    std::optional<SessionRecord> rotateSession(const std::string& refreshHash, const SessionRecord& next,
                                               const std::string& now) override;
    void dropSessions(const std::string& deviceId, std::optional<std::int64_t> expiredBefore) override;

    void pushTransaction(const std::string& storeId, const std::function<void(PushTransaction&)>& body) override;
    PullPage pull(const std::string& storeId, const std::string& excludeDevice, std::int64_t after,
                  std::int64_t limit) override;

private:
    void migrate();
    Database& reader();
    Database db_;
    std::vector<std::unique_ptr<Database>> readers_;
    std::atomic<unsigned> nextReader_{0};
};

}  // namespace tavlo::cloud
