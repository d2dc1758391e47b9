#pragma once
// End-to-end support for the cloud service: a running tavlo-cloud process,
// devices (tavlo-cli with their own data folder and user folders), a direct
// HTTP client, a fault-injecting proxy and a read-only view of a store file.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/sqlite_file.h"
#include "util/json.h"

namespace tavlo::test::cloud {

namespace fs = std::filesystem;

// Runs `tavlo-cloud --db PATH ARGS...` to completion; the printed JSON object.
inline Json admin(const fs::path& db, const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> all = {"--db", db.string()};
    all.insert(all.end(), args.begin(), args.end());
    ProcessOptions options;
    options.input = input;
    const ProcessResult r = runProcess(TAVLO_CLOUD_PATH, all, std::move(options), std::chrono::seconds(60));
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.describe();
    const auto out = outputLines(r.out);
    EXPECT_EQ(out.size(), 1u) << r.out;
    return out.empty() ? Json() : Json::parse(out[0], nullptr, false);
}

// A tavlo-cloud service, started on a free loopback port.
class CloudServer {
public:
    explicit CloudServer(fs::path db, std::vector<std::string> extra = {}) : db_(std::move(db)), extra_(std::move(extra)) {
        start();
    }
    ~CloudServer() { stop(); }

    void start() {
        std::vector<std::string> args = {"--db", db_.string(), "serve", "--listen", "127.0.0.1:0"};
        args.insert(args.end(), extra_.begin(), extra_.end());
        process_ = std::make_unique<ChildProcess>(TAVLO_CLOUD_PATH, args);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const bool ended = process_->waitForExit(std::chrono::milliseconds(20));
            const std::string& out = process_->result().out;
            const auto nl = out.find('\n');
            if (nl != std::string::npos) {
                const Json j = Json::parse(out.substr(0, nl), nullptr, false);
                address_ = j.is_object() ? j.value("listening", "") : "";
                ASSERT_FALSE(address_.empty()) << out;
                return;
            }
            ASSERT_FALSE(ended) << "tavlo-cloud ended: " << process_->result().describe();
        }
        FAIL() << "tavlo-cloud did not start listening";
    }

    // SIGTERM; the service must end cleanly and soon.
    ProcessResult stop() {
        if (!process_) return {};
        process_->terminate(std::chrono::seconds(10));
        ProcessResult r = process_->result();
        process_.reset();
        return r;
    }

    const std::string& address() const { return address_; }
    std::string url() const { return "http://" + address_; }
    int port() const { return std::stoi(address_.substr(address_.rfind(':') + 1)); }

private:
    fs::path db_;
    std::vector<std::string> extra_;
    std::unique_ptr<ChildProcess> process_;
    std::string address_;
};

// A store with two users, made through the administration commands.
struct CloudAccount {
    std::string storeId;
    static CloudAccount create(const fs::path& db, const std::string& name, int maxDevices) {
        const Json s = admin(db, {"create-store", "--name", name, "--max-devices", std::to_string(maxDevices)});
        CloudAccount a{s.value("storeId", "")};
        admin(db, {"add-user", "--store", a.storeId, "--username", "owner", "--password", "owner-pass-1", "--role",
                   "owner"});
        admin(db, {"add-user", "--store", a.storeId, "--username", "cashier", "--password-stdin", "--role", "cashier"},
              "cashier-pass-2\n");
        return a;
    }
};

// One shop computer: a data folder and its own user folders (so its cloud
// session is its own), driven through tavlo-cli.
class Device {
public:
    Device(const fs::path& root, std::string cloudUrl) : root_(root), url_(std::move(cloudUrl)) {
        fs::create_directories(root_ / "home");
        exec({Json{{"op", "help"}}});  // creates the store
    }

    void setCloudUrl(std::string url) { url_ = std::move(url); }
    const fs::path& dataDir() const { return root_; }
    fs::path storeFile() const { return root_ / "data" / "tavlo.db"; }

    Environment environment() const {
        Environment env = currentEnvironment();
        const std::string home = (root_ / "home").string();
        for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
                 {"HOME", home},
                 {"APPDATA", home + "/appdata"},
                 {"USERPROFILE", home + "/profile"},
                 {"XDG_CONFIG_HOME", home + "/.config"},
                 {"XDG_DATA_HOME", home + "/.local/share"},
                 {"XDG_CACHE_HOME", home + "/.cache"},
                 {"TAVLO_CLOUD_URL", url_}})
            env = withVariable(std::move(env), k, v);
        return env;
    }

    // exec over the requests; one parsed answer per request.
    std::vector<Json> exec(const std::vector<Json>& requests) {
        std::string input;
        for (const auto& q : requests) input += q.dump() + "\n";
        ProcessOptions options;
        options.environment = environment();
        options.workingDir = root_.string();
        options.input = input;
        const ProcessResult r = runProcess(TAVLO_CLI_PATH, {"--data-dir", (root_ / "data").string(), "exec"},
                                           std::move(options), std::chrono::seconds(120));
        EXPECT_TRUE(r.exited && r.exitCode == 0) << r.describe();
        std::vector<Json> answers;
        for (const auto& l : outputLines(r.out)) answers.push_back(Json::parse(l, nullptr, false));
        EXPECT_EQ(answers.size(), requests.size()) << r.out;
        return answers;
    }

    // One operation that must succeed; its result.
    Json ok(const std::string& op, Json args = Json::object()) {
        const auto answers = exec({Json{{"op", op}, {"args", std::move(args)}}});
        if (answers.empty()) return Json();
        EXPECT_EQ(answers[0].value("ok", false), true) << op << ": " << answers[0].dump();
        return answers[0].value("result", Json());
    }

    // One operation's whole answer ({"ok": ..., ...}).
    Json answer(const std::string& op, Json args = Json::object()) {
        const auto answers = exec({Json{{"op", op}, {"args", std::move(args)}}});
        return answers.empty() ? Json() : answers[0];
    }

    Json login(const std::string& storeId, const std::string& user, const std::string& password) {
        return ok("cloudLogin", {{"storeId", storeId}, {"username", user}, {"password", password}});
    }
    Json sync() { return ok("syncNow"); }

private:
    fs::path root_;
    std::string url_;
};

// A proxy in front of the service that can lose answers and hold back
// operations, as a bad network or a slow peer would. Test-only.
class FaultProxy {
public:
    explicit FaultProxy(int upstreamPort) : upstreamPort_(upstreamPort) {
        auto forward = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
        server_.Get(".*", forward);
        server_.Post(".*", forward);
        server_.Delete(".*", forward);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~FaultProxy() {
        server_.stop();
        thread_.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void setUpstream(int port) { upstreamPort_ = port; }
    // The answer of the next push is cut off after the service handled it.
    void loseNextPushAnswer() { loseNextPush_ = true; }
    // Pulled operations of this entity type are left out of pages.
    void holdBack(const std::string& entityType) {
        std::lock_guard lock(mutex_);
        heldType_ = entityType;
    }
    void release() { holdBack(""); }
    int pushesForwarded() const { return pushes_; }

private:
    void handle(const httplib::Request& req, httplib::Response& res) {
        httplib::Client upstream("127.0.0.1", upstreamPort_);
        upstream.set_read_timeout(30, 0);
        httplib::Headers headers;
        if (req.has_header("Authorization")) headers.emplace("Authorization", req.get_header_value("Authorization"));
        std::string target = req.path;
        if (!req.params.empty()) {
            target += "?";
            bool first = true;
            for (const auto& [k, v] : req.params) {
                target += (first ? "" : "&") + k + "=" + v;
                first = false;
            }
        }
        httplib::Result r = req.method == "GET"    ? upstream.Get(target, headers)
                            : req.method == "POST" ? upstream.Post(target, headers, req.body, "application/json")
                                                   : upstream.Delete(target, headers);
        if (!r) {
            // The service is away: the connection breaks, as it would without a proxy.
            res.set_content_provider(1, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        std::string body = r->body;
        if (req.path == "/api/sync/push") {
            ++pushes_;
            if (loseNextPush_.exchange(false)) {
                // Head sent, body never: the connection breaks mid-answer.
                res.status = r->status;
                res.set_content_provider(body.size(), "application/json",
                                         [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
                return;
            }
        }
        if (req.path == "/api/sync/pull" && r->status == 200) {
            std::lock_guard lock(mutex_);
            if (!heldType_.empty()) {
                Json page = Json::parse(body);
                Json kept = Json::array();
                for (auto& item : page["items"])
                    if (item.value("entityType", "") != heldType_) kept.push_back(item);
                page["items"] = kept;
                body = page.dump();
            }
        }
        res.status = r->status;
        res.set_content(body, "application/json");
    }

    std::atomic<int> upstreamPort_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> loseNextPush_{false};
    std::atomic<int> pushes_{0};
    std::mutex mutex_;
    std::string heldType_;
};

}  // namespace tavlo::test::cloud
