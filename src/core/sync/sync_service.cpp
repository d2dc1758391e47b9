/*
 * Talks to the cloud service for this device. Small helpers read and check fields of JSON answers,
 * and _request sends every call and turns failures into exceptions. _refresh renews the tokens
 * after a 401, and login, logout and the device calls are built on these two. A worker thread,
 * driven by start, stop and requestCycleIfRunning, calls syncNow on a timer or on demand, with its
 * flags guarded by workerMutex_ and workerCv_. Status changes go through publish, which stores
 * status_ under statusMutex_ and then calls the listeners outside that lock.
 */
#include "sync/sync_service.h"

#include <stdexcept>

#include "store/app_database.h"
#include "sync/cloud_url.h"
#include "sync/http_transport.h"
#include "text/utf8.h"
#include "util/clock.h"
#include "util/errors.h"
#include "util/percent_encoding.h"

namespace tavlo {

namespace {

// Longest error code passed on from the service.
constexpr std::size_t kMaxErrorCode = 200;

// Every enumerator has a case; the return after the switch only covers a value cast from outside
// the enumeration.
std::string_view stateName(CloudSyncState s) {
    switch (s) {
        case CloudSyncState::notLinked:
            return "notLinked";
        case CloudSyncState::offline:
            return "offline";
        case CloudSyncState::syncing:
            return "syncing";
        case CloudSyncState::synced:
            return "synced";
        case CloudSyncState::pending:
            return "pending";
        case CloudSyncState::error:
            return "error";
    }
    return "error";
}

// A text field of an answer; an integer identity is taken as its decimal text.
std::optional<std::string> answerText(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    // dump() of an integer is its decimal text, so an id sent as 42 reads as "42"; booleans,
    // fractions, arrays and objects throw.
    if (it->is_number_integer()) return it->dump();
    throw CloudProtocolError(std::string("the cloud service's answer has a wrong ") + key);
}

std::string requiredText(const Json& j, const char* key) {
    auto v = answerText(j, key);
    // Absent, null and empty all fail here, so a required field never comes back as an empty text.
    if (!v || v->empty()) throw CloudProtocolError(std::string("the cloud service's answer has no ") + key);
    return *v;
}

TimePoint requiredTime(const Json& j, const char* key) {
    const auto t = parseIsoTime(requiredText(j, key));
    if (!t) throw CloudProtocolError(std::string("the cloud service's answer has a wrong ") + key);
    return *t;
}

const Json& answerObject(const Json& j, const char* key) {
    // A missing or null object yields this static empty object, which outlives the call; a later
    // requiredText on it then throws "has no id".
    static const Json empty = Json::object();
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return empty;
    if (!it->is_object()) throw CloudProtocolError(std::string("the cloud service's answer has a wrong ") + key);
    return *it;
}

// Everything but the unreserved characters percent-encoded, so that an
// identity can only ever be one path segment.
std::string pathSegment(std::string_view text) { return percentEncode(text); }

}  // namespace

std::string_view toString(CloudSyncState state) { return stateName(state); }

std::string clipErrorCode(std::string_view code) {
    if (code.size() <= kMaxErrorCode) return std::string(code);
    std::size_t n = kMaxErrorCode;
    while (n > 0 && (static_cast<unsigned char>(code[n]) & 0xC0) == 0x80) --n;
    return std::string(code.substr(0, n));
}

Json toJson(const SyncStatus& s) {
    Json j = Json::object();
    j["state"] = std::string(stateName(s.state));
    j["pendingCount"] = s.pendingCount;
    j["lastSuccessAt"] = s.lastSuccessAt ? Json(utcIsoText(*s.lastSuccessAt)) : Json(nullptr);
    j["errorCode"] = s.errorCode ? Json(*s.errorCode) : Json(nullptr);
    return j;
}

SyncService::SyncService(AppDatabase& store, Clock& clock, HttpTransport& http, CloudSessionService& sessions,
                         RemoteApplier& applier, std::string baseUrl, std::string deviceCode)
    : store_(store),
      clock_(clock),
      http_(http),
      sessions_(sessions),
      applier_(applier),
      deviceCode_(std::move(deviceCode)) {
    // Only the form that acceptedCloudUrl returns is kept, and every request URL is that text with
    // the path appended.
    auto accepted = acceptedCloudUrl(baseUrl);
    if (!accepted)
        throw std::invalid_argument(
            "the cloud address is not accepted: use an https:// address, or http:// to this computer");
    baseUrl_ = *accepted;
}

// stop joins the worker, so destruction waits for a running cycle to end.
SyncService::~SyncService() { stop(); }

// ---- the worker ----

void SyncService::start(std::chrono::milliseconds period) {
    {
        std::lock_guard lock(workerMutex_);
        periodic_ = true;
        period_ = period;
        // The first periodic cycle falls one period from now; only the kick below makes one run at
        // once, and only when a session exists.
        nextTick_ = std::chrono::steady_clock::now() + period;
        if (sessions_.session()) kick_ = true;
        // A worker that is already alive is reused and simply sees the new period; stopping_ is
        // reset only when a fresh thread is made.
        if (!worker_.joinable()) {
            stopping_ = false;
            worker_ = std::thread([this] { workerLoop(); });
        }
    }
    workerCv_.notify_all();
}

void SyncService::stop() {
    {
        std::lock_guard lock(workerMutex_);
        stopping_ = true;
    }
    workerCv_.notify_all();
    // Joining from the worker itself would throw, so a stop reached on the worker thread only sets
    // stopping_ and lets the loop end on its own.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
    std::lock_guard lock(workerMutex_);
    // These are cleared after the join, so a later start begins without a leftover kick.
    periodic_ = false;
    kick_ = false;
}

void SyncService::requestCycleIfRunning() {
    {
        std::lock_guard lock(workerMutex_);
        // Without a live worker this does nothing; no cycle is ever run on the caller's thread.
        if (!worker_.joinable() || stopping_) return;
        kick_ = true;
    }
    workerCv_.notify_all();
}

void SyncService::workerLoop() {
    // The lock is held except while syncNow runs, so start, stop and kicks never wait for a cycle
    // to finish.
    std::unique_lock lock(workerMutex_);
    while (!stopping_) {
        const auto now = std::chrono::steady_clock::now();
        if (kick_ || (periodic_ && now >= nextTick_)) {
            kick_ = false;
            // The next tick counts from when this tick ran; a kick alone leaves it unchanged.
            // Example: with a 120 s period, a kick at 10 s runs a cycle and the tick stays at 120
            // s.
            if (periodic_ && now >= nextTick_) nextTick_ = now + period_;
            lock.unlock();
            syncNow();
            lock.lock();
            // Re-checks stopping_ and the flags before waiting, so a kick set during the cycle
            // starts another cycle at once.
            continue;
        }
        if (periodic_)
            workerCv_.wait_until(lock, nextTick_);
        else
            workerCv_.wait(lock);
    }
}

// ---- status ----

SyncStatus SyncService::status() const {
    std::lock_guard lock(statusMutex_);
    return status_;
}

SyncStatus SyncService::currentStatus() {
    {
        std::lock_guard lock(statusMutex_);
        // Once anything has been published, that is the answer; the store is read only before the
        // first publication.
        if (published_) return status_;
    }
    // A default SyncStatus is notLinked with no pending rows.
    if (!sessions_.session()) return SyncStatus{};
    SyncStatus s;
    Database& db = store_.database();
    s.pendingCount = _pendingCount(db);
    s.state = s.pendingCount > 0 ? CloudSyncState::pending : CloudSyncState::synced;
    if (auto last = _metadata(db, "last_sync_success")) s.lastSuccessAt = parseIsoTime(*last);
    return s;
}

int SyncService::addStatusListener(StatusListener listener) {
    std::lock_guard lock(statusMutex_);
    // Ids start at 1 and only grow, so a removed id is never handed out again.
    const int id = nextListenerId_++;
    listeners_[id] = std::move(listener);
    return id;
}

void SyncService::removeStatusListener(int id) {
    std::lock_guard lock(statusMutex_);
    listeners_.erase(id);
}

void SyncService::publish(const SyncStatus& s) {
    // One publication at a time, so listeners see the states in order.
    std::lock_guard order(publishMutex_);
    // The listeners are copied under statusMutex_ and called after it is released, so a listener
    // may read status() or add and remove listeners; one removed meanwhile may still get this
    // call. publishMutex_ is recursive, so a publication started inside a listener on the same
    // thread, for example by logout, does not deadlock.
    std::vector<StatusListener> listeners;
    {
        std::lock_guard lock(statusMutex_);
        status_ = s;
        published_ = true;
        for (const auto& [id, l] : listeners_) listeners.push_back(l);
    }
    for (const auto& l : listeners) {
        try {
            l(s);
        } catch (...) {
            // A listener's failure is its own; the cycle goes on.
        }
    }
}

// ---- requests ----

Json SyncService::_request(const std::string& method, const std::string& path, const std::optional<Json>& payload,
                           bool authenticated, bool allowRefresh) {
    HttpRequest request;
    request.method = method;
    request.url = baseUrl_ + path;
    request.headers = {{"content-type", "application/json; charset=utf-8"}, {"accept", "application/json"}};
    // The token actually sent is kept, so _refresh can tell whether another thread renewed the
    // session in between.
    std::string usedToken;
    if (authenticated) {
        const auto session = sessions_.session();
        if (!session) throw CloudApiException("NOT_LINKED");
        usedToken = session->accessToken;
        request.headers.emplace_back("authorization", "Bearer " + usedToken);
    }
    if (payload) request.body = compactJson(*payload);

    const HttpResponse response = http_.send(request);

    // An empty body counts as an empty object; anything else must be a JSON
    // object in valid UTF-8.
    std::optional<Json> body;
    if (response.body.empty()) {
        body = Json::object();
    } else {
        // Parsing without exceptions: malformed text comes back discarded, and valid JSON that is
        // not an object is also left out, so body stays empty.
        Json parsed = Json::parse(response.body, nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object()) body = std::move(parsed);
    }

    if (response.status == 401 && authenticated && allowRefresh) {
        _refresh(usedToken);
        // The retry passes allowRefresh false, so a request is refreshed at most once and a second
        // 401 falls through to the error below.
        return _request(method, path, payload, authenticated, false);
    }
    if (response.status < 200 || response.status > 299) {
        // Example: a 409 with {"error":"CONFLICT"} throws CONFLICT; a 500 with an HTML page or an
        // empty error text throws SERVER_ERROR.
        std::string code = "SERVER_ERROR";
        if (body) {
            const auto it = body->find("error");
            if (it != body->end() && it->is_string() && !it->get<std::string>().empty())
                code = clipErrorCode(it->get<std::string>());
        }
        throw CloudApiException(code);
    }
    // A 2xx answer is returned only when it parsed as an object; an empty body already became {}.
    if (!body) throw CloudProtocolError("the cloud service's answer is not a JSON object");
    return std::move(*body);
}

void SyncService::_refresh(const std::string& rejectedAccessToken) {
    // One refresh at a time: a second request refused with the same token
    // finds the session already refreshed.
    std::lock_guard lock(refreshMutex_);
    // The lock is held across the network call, so concurrent refreshes queue here. Example: two
    // requests are refused with token A; the first renews to B, the second finds B, returns, and
    // its caller retries with B. An empty rejected token always refreshes.
    const auto current = sessions_.session();
    if (!current) throw CloudApiException("NOT_LINKED");
    if (!rejectedAccessToken.empty() && current->accessToken != rejectedAccessToken) return;
    Json request = Json::object();
    request["refreshToken"] = current->refreshToken;
    // Sent without authorization and without retry, so a refused refresh surfaces as
    // CloudApiException instead of recursing.
    const Json answer = _postPublic("/api/store/auth/refresh", request);
    // The copy keeps storeId, userId and deviceId; only the tokens and their expiry times change.
    CloudSession next = *current;
    next.accessToken = requiredText(answer, "accessToken");
    next.refreshToken = requiredText(answer, "refreshToken");
    next.accessExpiresAt = requiredTime(answer, "accessExpiresAt");
    next.refreshExpiresAt = requiredTime(answer, "refreshExpiresAt");
    // Signed out (or signed in anew) while the refresh was on the wire: the
    // new tokens belong to nobody.
    if (!sessions_.saveIfCurrent(*current, next)) throw CloudApiException("NOT_LINKED");
}

// ---- account ----

CloudSession SyncService::login(const std::string& password, const std::string& storeId, const std::string& username) {
    const std::string store(trimWhiteSpace(storeId));
    const std::string user(trimWhiteSpace(username));
    // The password is not trimmed; it only has to be non-empty.
    if (store.empty() || user.empty() || password.empty()) throw InvalidInputError("أكمل جميع الحقول");

    Database& db = store_.database();
    const std::string installationUuid = db.scalar("SELECT device_uuid FROM cloud_store WHERE id = 1").toText();
    Json request = Json::object();
    request["storeId"] = store;
    request["username"] = user;
    request["password"] = password;
    request["deviceCode"] = deviceCode_;
    request["installationUuid"] = installationUuid;
    const Json answer = _postPublic("/api/store/auth/login", request);

    // A missing user or device object becomes an empty object, and the requiredText for its id
    // then throws.
    const Json& userObject = answerObject(answer, "user");
    const Json& deviceObject = answerObject(answer, "device");
    CloudSession session;
    session.accessToken = requiredText(answer, "accessToken");
    session.refreshToken = requiredText(answer, "refreshToken");
    session.accessExpiresAt = requiredTime(answer, "accessExpiresAt");
    session.refreshExpiresAt = requiredTime(answer, "refreshExpiresAt");
    session.storeId = answerText(answer, "storeId").value_or(store);
    // An absent, null or empty storeId in the answer falls back to the trimmed one the user typed.
    if (session.storeId.empty()) session.storeId = store;
    session.userId = requiredText(userObject, "id");
    session.deviceId = requiredText(deviceObject, "id");
    const std::optional<std::string> role = answerText(userObject, "role");

    // The session is stored before the local rows change, and the worker is kicked only after
    // both.
    sessions_.save(session);

    const std::string now = clock_.utcNow();
    inTransaction(db, [&](Transaction&) {
        db.execute("UPDATE cloud_store SET store_uuid = ?, user_uuid = ?, user_role = ?, updated_at = ? WHERE id = 1",
                   {session.storeId, session.userId, Value(role), now});
        // The pull position belongs to one cloud store: linking to another
        // store starts its operations from the beginning.
        const auto cursorStore = _metadata(db, "sync_cursor_store");
        // Example: with the cursor store recorded as A, logging in to B resets the cursor to 0; a
        // first login with no recorded store leaves the cursor as it is.
        if (cursorStore && *cursorStore != session.storeId) _setMetadata(db, "sync_cursor", "0");
        _setMetadata(db, "sync_cursor_store", session.storeId);
    });
    requestCycleIfRunning();
    return session;
}

void SyncService::logout() {
    // A failure to clear the session is held back, so the notLinked status is still published and
    // the cloud_store row still cleared before it is rethrown.
    std::exception_ptr failure;
    try {
        sessions_.clear();
    } catch (...) {
        failure = std::current_exception();
    }
    publish(SyncStatus{});
    store_.database().execute(
        "UPDATE cloud_store SET store_uuid = NULL, user_uuid = NULL, user_role = NULL, updated_at = ? WHERE id = 1",
        {clock_.utcNow()});
    if (failure) std::rethrow_exception(failure);
}

// Both calls are authenticated GETs whose answer object is returned unchanged.
Json SyncService::accountDetails() { return _get("/api/store/me"); }

Json SyncService::linkedDevices() { return _get("/api/store/devices"); }

void SyncService::unlinkDevice(const std::string& deviceId) {
    // The check trims, but the id is sent as given, percent-encoded into one path segment.
    if (trimWhiteSpace(deviceId).empty()) throw InvalidInputError("أكمل جميع الحقول");
    _request("DELETE", "/api/store/devices/" + pathSegment(deviceId), std::nullopt);
}

}  // namespace tavlo
