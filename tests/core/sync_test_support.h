#pragma once
// A scripted cloud service on the loopback interface, and a store linked to
// it, for the sync client's tests.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/secret_store.h"
#include "support/business_fixture.h"
#include "sync/cloud_session.h"
#include "sync/curl_transport.h"
#include "sync/outbox.h"
#include "sync/remote_applier.h"
#include "sync/sync_service.h"
#include "util/json.h"

namespace tavlo::test {

// One request as the server saw it.
struct Seen {
    std::string method;
    std::string path;    // without the query
    std::string target;  // as sent, query included
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names
    Json json() const { return body.empty() ? Json() : Json::parse(body); }
    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct Reply {
    int status = 200;
    std::string body = "{}";
    // When set, the head is sent, then these bytes, then the body never ends
    // (until the server closes).
    std::optional<std::string> stalledBody;
};

inline Reply jsonReply(const Json& j, int status = 200) { return Reply{status, j.dump(), std::nullopt}; }

// Answers each request with the handler registered for its method and path
// (404 otherwise) and records every request.
class ScriptedServer {
public:
    using Handler = std::function<Reply(const Seen&)>;

    ScriptedServer() {
        auto handle = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
        server_.Get(".*", handle);
        server_.Post(".*", handle);
        server_.Delete(".*", handle);
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind the test server");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 500 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!server_.is_running()) throw std::runtime_error("the test server did not start");
    }

    ~ScriptedServer() {
        open();
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void on(const std::string& method, const std::string& path, Handler h) {
        std::lock_guard lock(mutex_);
        handlers_[method + " " + path] = std::move(h);
    }

    std::vector<Seen> requests(const std::string& path = {}) const {
        std::lock_guard lock(mutex_);
        std::vector<Seen> out;
        for (const auto& s : seen_)
            if (path.empty() || s.path == path) out.push_back(s);
        return out;
    }

    // Blocks the calling handler until open() (or the server's end).
    void waitAtGate() {
        std::unique_lock lock(mutex_);
        gateCv_.wait_for(lock, std::chrono::seconds(20), [this] { return gateOpen_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            gateOpen_ = true;
        }
        gateCv_.notify_all();
    }
    // Waits until `count` requests to `path` have arrived.
    bool waitForRequests(const std::string& path, std::size_t count) {
        for (int i = 0; i < 1000; ++i) {
            if (requests(path).size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    void serve(const httplib::Request& req, httplib::Response& res) {
        Seen s;
        s.method = req.method;
        s.path = req.path;
        s.target = req.target;
        s.body = req.body;
        for (const auto& [k, v] : req.headers) {
            std::string name = k;
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            s.headers[name] = v;
        }
        Handler h;
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(s);
            const auto it = handlers_.find(s.method + " " + s.path);
            if (it != handlers_.end()) h = it->second;
        }
        const Reply r = h ? h(s) : Reply{404, R"({"error":"NOT_FOUND"})", std::nullopt};
        res.status = r.status;
        if (r.stalledBody) {
            const std::string first = *r.stalledBody;
            res.set_chunked_content_provider("application/json", [this, first](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    sink.write(first.data(), first.size());
                    return true;
                }
                waitAtGate();
                return false;
            });
            return;
        }
        res.set_content(r.body, "application/json");
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::vector<Seen> seen_;
    std::condition_variable gateCv_;
    bool gateOpen_ = false;
};

// Protects by marking the bytes; refuses whatever it did not mark.
class FakeSecretStore : public platform::SecretStore {
public:
    std::string protect(std::string_view plain) override {
        if (failProtect) throw platform::SecretStoreError("protection refused");
        return "FAKE:" + std::string(plain);
    }
    std::string unprotect(std::string_view sealed) override {
        if (sealed.substr(0, 5) != "FAKE:") throw platform::SecretStoreError("not ours");
        return std::string(sealed.substr(5));
    }
    bool failProtect = false;
};

// A session valid for a year from the fixtures' fixed time.
inline CloudSession testSession(const std::string& access = "access-1", const std::string& refresh = "refresh-1") {
    CloudSession s;
    s.accessToken = access;
    s.refreshToken = refresh;
    s.accessExpiresAt = fixedTime() + std::chrono::hours(1);
    s.refreshExpiresAt = fixedTime() + std::chrono::hours(24 * 365);
    s.storeId = "store-1";
    s.userId = "user-1";
    s.deviceId = "device-own";
    return s;
}

// Short time-outs so that failing exchanges end quickly, yet long enough for
// a loaded machine to answer on the loopback.
inline CurlTransportOptions quickTransport(std::chrono::milliseconds answerTimeout = std::chrono::milliseconds(3000)) {
    CurlTransportOptions o;
    o.connectTimeout = std::chrono::milliseconds(3000);
    o.answerTimeout = answerTimeout;
    o.totalTimeout = std::chrono::milliseconds(10000);
    return o;
}

// A fresh store, a scripted service and a sync client between them.
struct SyncFixture : BusinessFixture {
    explicit SyncFixture(CurlTransportOptions options = quickTransport(), std::optional<std::string> baseUrl = {})
        : http(options), sync(store, clock, http, sessions, applier, baseUrl.value_or(server.url()), "code-1") {}

    void link(const CloudSession& s = testSession()) { sessions.save(s); }

    // The service accepts every push and serves empty pages.
    void acceptEverything() {
        server.on("POST", "/api/sync/push", [](const Seen& s) {
            Json results = Json::array();
            for (const Json body = s.json(); const auto& op : body["operations"])
                results.push_back(Json{{"operationId", op["operationId"]}, {"status", "applied"}, {"version", 1}});
            return jsonReply(Json{{"results", results}});
        });
        server.on("GET", "/api/sync/pull", [](const Seen&) { return jsonReply(Json{{"items", Json::array()}}); });
        server.on("POST", "/api/sync/ack", [](const Seen&) { return jsonReply(Json::object()); });
    }

    // n "sale" events, queued directly.
    void queueEvents(int n) {
        inTransaction(db(), [&](Transaction&) {
            for (int i = 0; i < n; ++i) {
                OutboxOperation op;
                op.entityType = "sale";
                op.entityUuid = "event-" + std::to_string(i);
                op.timestamp = "2025-03-14T09:26:53.589";
                op.operationType = "event";
                op.payload = Json{{"event_uuid", op.entityUuid}, {"n", i}};
                insertOutboxRow(db(), op, true);
            }
        });
    }

    std::string metadata(const std::string& key) {
        return db().scalar("SELECT value FROM sync_metadata WHERE key = ?", {key}).toText();
    }

    ScriptedServer server;
    FakeSecretStore secrets;
    CloudSessionService sessions{dir.path() / "cloud" / "cloud.session", secrets, clock};
    RemoteApplier applier{store, service, clock};
    CurlTransport http;
    SyncService sync;
};

}  // namespace tavlo::test
