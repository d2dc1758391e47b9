#pragma once
// SyncService: this device's client of the cloud service. It signs the device
// in to a cloud store, keeps the access token fresh, and runs the sync cycle:
// push waiting outbox operations, pull one page of the other devices'
// operations and apply it, acknowledge, publish a SyncStatus.
//
// Threads: syncNow() may be called from any thread; one cycle runs at a time
// and a call that finds one running returns at once. start() runs the
// periodic cycle on a worker thread of its own. Requests are made outside any
// transaction; the push answers and each pulled page are applied in one
// transaction each on the shared connection. Status listeners are called on
// the thread that ran the cycle (the UI forwards them to its own thread).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "sync/cloud_session.h"
#include "sync/sync_status.h"
#include "util/json.h"
#include "util/value.h"

namespace tavlo {

class AppDatabase;
class Clock;
class Database;
class HttpTransport;
class RemoteApplier;
class Transaction;

// The service answered something the client cannot read: not JSON, not an
// object, or fields of the wrong type. Nothing of that answer is applied.
class CloudProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::chrono::milliseconds kSyncPeriod{120000};
inline constexpr int kPushBatchSize = 50;
inline constexpr int kPullPageSize = 200;

class SyncService {
public:
    // baseUrl must be an accepted cloud address (cloud_url.h); throws
    // std::invalid_argument otherwise. deviceCode: see device_code.h.
    SyncService(AppDatabase& store, Clock& clock, HttpTransport& http, CloudSessionService& sessions,
                RemoteApplier& applier, std::string baseUrl, std::string deviceCode);
    // Stops the worker and waits for a cycle it is running. Not to be
    // destroyed from a status listener.
    ~SyncService();
    SyncService(const SyncService&) = delete;
    SyncService& operator=(const SyncService&) = delete;

    // Starts (or restarts) the periodic cycle on the worker thread; with a
    // cloud session, a cycle also runs at once. Returns at once.
    void start(std::chrono::milliseconds period = kSyncPeriod);
    // Stops the periodic cycle and waits for the worker to end.
    void stop();

    // One sync cycle. Never throws. Returns the status published at its end,
    // or the current status when another cycle was already running.
    SyncStatus syncNow() noexcept;

    // Signs this device in to a cloud store and stores the session. Throws
    // InvalidInputError "أكمل جميع الحقول" for an empty field,
    // CloudApiException for a refusal, HttpUnreachableError when offline,
    // CloudSessionError when the session cannot be stored. When the worker
    // runs, a cycle follows at once.
    CloudSession login(const std::string& password, const std::string& storeId, const std::string& username);
    // Forgets the session on this device; nothing is sent to the service.
    void logout();
    // The answers of the account details and linked devices requests.
    Json accountDetails();
    Json linkedDevices();
    void unlinkDevice(const std::string& deviceId);

    // The last published status.
    SyncStatus status() const;
    // The published status once a cycle (or a logout) has published one in
    // this process; before that, what the store says: not linked without a
    // session, else pending or synced by the waiting rows, with the time of
    // the last complete cycle.
    SyncStatus currentStatus();

    using StatusListener = std::function<void(const SyncStatus&)>;
    int addStatusListener(StatusListener listener);
    void removeStatusListener(int id);

    // ---- the steps of the protocol ----

    // One request to the service; the answer body as an object. 401 on an
    // authenticated request with allowRefresh: one refresh, then the same
    // request once more.
    Json _request(const std::string& method, const std::string& path, const std::optional<Json>& payload,
                  bool authenticated = true, bool allowRefresh = true);
    Json _get(const std::string& path) { return _request("GET", path, std::nullopt); }
    Json _post(const std::string& path, const Json& payload) { return _request("POST", path, payload); }
    Json _postPublic(const std::string& path, const Json& payload) {
        return _request("POST", path, payload, false, false);
    }
    // New tokens for the session. rejectedAccessToken: the token the service
    // refused; when the session already holds another one, a concurrent
    // request has refreshed it and nothing is sent.
    void _refresh(const std::string& rejectedAccessToken = {});
    // Pushes up to 50 eligible outbox rows and applies the answer.
    void _push(Database& db);
    void _markRetry(Transaction& tx, const Row& row, const std::optional<std::string>& code, TimePoint now);
    std::int64_t _pendingCount(Database& db);
    std::int64_t _safePendingCount() noexcept;
    std::int64_t _cursor(Database& db);
    std::optional<std::string> _metadata(Database& db, const std::string& key);
    void _setMetadata(Database& db, const std::string& key, const std::string& value);

    const std::string& baseUrl() const { return baseUrl_; }

private:
    SyncStatus runCycle();
    void pull(Database& db, const CloudSession& session);
    SyncStatus publishEnd(SyncStatus status);
    void publish(const SyncStatus& status);
    void requestCycleIfRunning();
    void workerLoop();

    AppDatabase& store_;
    Clock& clock_;
    HttpTransport& http_;
    CloudSessionService& sessions_;
    RemoteApplier& applier_;
    std::string baseUrl_;
    std::string deviceCode_;

    std::atomic<bool> running_{false};
    std::mutex refreshMutex_;

    mutable std::mutex statusMutex_;
    std::recursive_mutex publishMutex_;
    SyncStatus status_;
    bool published_ = false;
    std::map<int, StatusListener> listeners_;
    int nextListenerId_ = 1;

    std::mutex workerMutex_;
    std::condition_variable workerCv_;
    std::thread worker_;
    bool stopping_ = false;
    bool periodic_ = false;
    bool kick_ = false;
    std::chrono::milliseconds period_{kSyncPeriod};
    std::chrono::steady_clock::time_point nextTick_{};
};

}  // namespace tavlo
