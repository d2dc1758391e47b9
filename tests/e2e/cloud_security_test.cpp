// What tavlo-cloud refuses: other stores' data, unlinked devices, expired or
// used tokens, wrong credentials, more devices than the store allows, a cashier
// unlinking others, plain HTTP off loopback. Requests go straight to the
// running service, and through tavlo-cli where the client's reaction matters.

#include <gtest/gtest.h>

#include <thread>

#include "e2e/cloud_support.h"
#include "support/temp_env.h"

namespace tavlo::test::cloud {
namespace {

using namespace std::chrono_literals;

// status stays -1 when no HTTP answer came at all.
struct Reply {
    int status = 0;
    Json body;
};

// A direct HTTP client of the service.
class Api {
public:
    explicit Api(int port) : port_(port) {}

    // Each call opens its own client. When a token is given, it is sent as a Bearer Authorization
    // header.
    Reply post(const std::string& path, const Json& body, const std::string& token = "") {
        httplib::Client c("127.0.0.1", port_);
        return reply(c.Post(path, headers(token), body.dump(), "application/json"));
    }
    Reply get(const std::string& path, const std::string& token = "") {
        httplib::Client c("127.0.0.1", port_);
        return reply(c.Get(path, headers(token)));
    }
    Reply del(const std::string& path, const std::string& token = "") {
        httplib::Client c("127.0.0.1", port_);
        return reply(c.Delete(path, headers(token)));
    }

    // The installation id tells devices apart. deviceCode has a fixed default, so tests vary only
    // the installation.
    Reply login(const std::string& store, const std::string& user, const std::string& password,
                const std::string& installation, const std::string& code = "same-computer") {
        return post("/api/store/auth/login", {{"storeId", store},
                                              {"username", user},
                                              {"password", password},
                                              {"deviceCode", code},
                                              {"installationUuid", installation}});
    }
    // Signs in and returns the answer, which must be a success.
    Json session(const std::string& store, const std::string& user, const std::string& password,
                 const std::string& installation) {
        // A failed login is recorded as a test failure, but the body is still returned so the test
        // can go on.
        const Reply r = login(store, user, password, installation);
        EXPECT_EQ(r.status, 200) << r.body.dump();
        return r.body;
    }

private:
    // An empty token sends no Authorization header at all, which is how the missing-token case is
    // exercised.
    static httplib::Headers headers(const std::string& token) {
        httplib::Headers h;
        if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
        return h;
    }
    // A transport failure gives status -1 and a null body. An empty body also becomes null, and
    // any other body is parsed without exceptions.
    static Reply reply(const httplib::Result& r) {
        if (!r) return Reply{-1, Json()};
        return Reply{r->status, r->body.empty() ? Json() : Json::parse(r->body, nullptr, false)};
    }
    int port_;
};

Json op(const std::string& id, const std::string& type, const std::string& entity, const std::string& kind,
        std::int64_t base, Json payload) {
    return Json{{"operationId", id},    {"entityType", type}, {"entityUuid", entity},
                {"operationType", kind}, {"baseVersion", base}, {"payload", std::move(payload)}};
}

// pendingOperations is set to the number of operations sent, so an empty push reports 0.
Json pushBody(std::vector<Json> ops) {
    Json list = Json::array();
    for (auto& o : ops) list.push_back(std::move(o));
    return Json{{"pendingOperations", list.size()}, {"operations", std::move(list)}};
}

const Json kInvalidSession = Json{{"error", "INVALID_SESSION"}};
const Json kNotLinked = Json{{"error", "DEVICE_NOT_LINKED"}};

class CloudSecurityTest : public ::testing::Test {
protected:
    // Every test's stores share this one database in the fixture's own temporary folder.
    fs::path cloudDb() const { return tmp_.path() / "cloud" / "cloud.db"; }
    TempDir tmp_;
};

TEST_F(CloudSecurityTest, AStoresTokenNeitherReadsNorWritesAnotherStore) {
    const CloudAccount x = CloudAccount::create(cloudDb(), "X", 3);
    const CloudAccount y = CloudAccount::create(cloudDb(), "Y", 3);
    CloudServer server(cloudDb());
    Api api(server.port());
    // CloudAccount gives every owner the same password, so only the store id decides which store
    // each session belongs to.
    const Json sx = api.session(x.storeId, "owner", "owner-pass-1", "inst-x");
    const Json sy = api.session(y.storeId, "owner", "owner-pass-1", "inst-y");
    const std::string tx = sx["accessToken"], ty = sy["accessToken"];

    // X writes a product upsert and a sale event, both at base version 0. These are the two items
    // X's pull expects further down.
    Reply r = api.post("/api/sync/push", pushBody({op("op-1", "product", "p-1", "upsert", 0, {{"name", "سر"}}),
                                                    op("op-2", "sale", "e-1", "event", 0, {{"event_uuid", "e-1"}})}),
                       tx);
    ASSERT_EQ(r.status, 200) << r.body.dump();

    // Y sees nothing of X, and its own account only.
    r = api.get("/api/sync/pull?after=0&limit=200", ty);
    // Pulling from cursor 0 gives Y an empty page with cursor 0, so X's two operations are
    // invisible to it.
    EXPECT_EQ(r.body, (Json{{"items", Json::array()}, {"nextCursor", 0}}));
    EXPECT_EQ(api.get("/api/store/me", ty).body["store"].value("name", ""), "Y");
    const Json devices = api.get("/api/store/devices", ty).body;
    ASSERT_EQ(devices["items"].size(), 1u);
    EXPECT_EQ(devices["items"][0].value("id", ""), sy["device"].value("id", ""));

    // Y cannot unlink X's device, nor take over X's operation ids or entity versions.
    r = api.del("/api/store/devices/" + sx["device"].value("id", ""), ty);
    // X's device is answered as not found rather than forbidden, so Y cannot learn that the id
    // exists.
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, (Json{{"error", "DEVICE_NOT_FOUND"}}));
    // Y reuses X's operation id and entity uuid. Getting applied at version 1 shows that ids and
    // versions are kept per store rather than colliding with X's.
    r = api.post("/api/sync/push", pushBody({op("op-1", "product", "p-1", "upsert", 0, {{"name", "Y"}})}), ty);
    EXPECT_EQ(r.body["results"][0].value("status", ""), "applied");
    EXPECT_EQ(r.body["results"][0].value("version", 0), 1);
    // X's cashier on a new installation takes X's second device of three. The first payload must
    // still be X's original, untouched by Y's push.
    r = api.get("/api/sync/pull?after=0&limit=200", api.session(x.storeId, "cashier", "cashier-pass-2", "inst-x2")
                                                           ["accessToken"]);
    ASSERT_EQ(r.body["items"].size(), 2u) << r.body.dump();
    EXPECT_EQ(r.body["items"][0]["payload"], (Json{{"name", "سر"}}));

    // X's users do not sign in to Y.
    EXPECT_EQ(api.login(y.storeId, "owner", "wrong", "inst-x").status, 401);
    // A forged or missing token reads nothing.
    for (const std::string& token : {std::string(), std::string(64, 'a'), std::string(tx.rbegin(), tx.rend())}) {
        r = api.get("/api/sync/pull?after=0", token);
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.body, kInvalidSession);
    }
}

TEST_F(CloudSecurityTest, WrongCredentialsSayNotWhichPartWasWrong) {
    const CloudAccount account = CloudAccount::create(cloudDb(), "متجر", 2);
    CloudServer server(cloudDb());
    Api api(server.port());
    struct Case {
        const char* what;
        std::string store, user, password;
    };
    // Each case differs from a valid login in one part, and every case must get the same status
    // and body. The uppercase name shows that user names are matched case-sensitively.
    const std::vector<Case> cases = {
        {"wrong password", account.storeId, "owner", "owner-pass-2"},
        {"another user's password", account.storeId, "owner", "cashier-pass-2"},
        {"unknown user", account.storeId, "nobody", "owner-pass-1"},
        {"unknown store", "00000000-0000-4000-8000-000000000000", "owner", "owner-pass-1"},
        {"user name in another case", account.storeId, "OWNER", "owner-pass-1"},
    };
    for (const Case& c : cases) {
        const Reply r = api.login(c.store, c.user, c.password, "inst");
        EXPECT_EQ(r.status, 401) << c.what;
        EXPECT_EQ(r.body, (Json{{"error", "INVALID_CREDENTIALS"}})) << c.what;
    }
    // An empty password is a malformed request (400), not a failed credential check (401).
    EXPECT_EQ(api.login(account.storeId, "owner", "", "inst").status, 400);

    // The shop program shows the code as it came.
    Device d(tmp_.path() / "d", server.url());
    const Json answer =
        d.answer("cloudLogin", {{"storeId", account.storeId}, {"username", "owner"}, {"password", "nope"}});
    // The shop program wraps the refusal as CloudApiException and passes the service's code
    // through unchanged.
    EXPECT_EQ(answer, (Json{{"ok", false}, {"error", {{"kind", "CloudApiException"}, {"message", "INVALID_CREDENTIALS"}}}}));
    // No device was linked by the failed attempts.
    EXPECT_EQ(admin(cloudDb(), {"list"})["stores"][0]["devices"].size(), 0u);
}

TEST_F(CloudSecurityTest, UnlinkedDevicesAndDevicesOverTheLimitAreRefused) {
    const CloudAccount account = CloudAccount::create(cloudDb(), "متجر", 2);
    CloudServer server(cloudDb());
    Api api(server.port());
    Device a(tmp_.path() / "a", server.url());
    Device b(tmp_.path() / "b", server.url());
    const std::string aId = a.login(account.storeId, "owner", "owner-pass-1").value("deviceId", "");
    const std::string bId = b.login(account.storeId, "cashier", "cashier-pass-2").value("deviceId", "");

    // The third device is over the limit; a linked one signs in again freely.
    Reply r = api.login(account.storeId, "owner", "owner-pass-1", "third");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, (Json{{"error", "DEVICE_LIMIT_REACHED"}}));
    EXPECT_EQ(b.login(account.storeId, "cashier", "cashier-pass-2").value("deviceId", ""), bId);

    // A cashier unlinks only its own device.
    EXPECT_EQ(b.answer("unlinkDevice", {{"deviceId", aId}}),
              (Json{{"ok", false}, {"error", {{"kind", "CloudApiException"}, {"message", "FORBIDDEN"}}}}));

    // The owner unlinks B: B is refused from then on, also when it refreshes.
    a.ok("unlinkDevice", {{"deviceId", bId}});
    // Sync itself still succeeds: its result reports the refusal as state pending with errorCode
    // DEVICE_NOT_LINKED.
    const Json refused = b.sync();
    EXPECT_EQ(refused.value("state", ""), "pending") << refused.dump();
    EXPECT_EQ(refused.value("errorCode", ""), "DEVICE_NOT_LINKED") << refused.dump();
    EXPECT_EQ(a.ok("linkedDevices")["items"].size(), 1u);

    // B's unlinking freed a place, so a third installation now fits within the limit of two.
    const Json raw = api.session(account.storeId, "owner", "owner-pass-1", "third");  // a place freed
    // A device may unlink itself with its own access token.
    EXPECT_EQ(api.del("/api/store/devices/" + raw["device"].value("id", ""), raw["accessToken"]).status, 200);
    // After unlinking, the access token, a push and a refresh all get 403 DEVICE_NOT_LINKED. This
    // keeps them apart from the 401 given for a bad or expired token.
    for (const Reply& x : {api.get("/api/store/me", raw["accessToken"]),
                           api.post("/api/sync/push", pushBody({}), raw["accessToken"]),
                           api.post("/api/store/auth/refresh", {{"refreshToken", raw["refreshToken"]}})}) {
        EXPECT_EQ(x.status, 403);
        EXPECT_EQ(x.body, kNotLinked);
    }

    // Signing in again links B anew, under the same id.
    EXPECT_EQ(b.login(account.storeId, "cashier", "cashier-pass-2").value("deviceId", ""), bId);
    EXPECT_EQ(b.sync().value("state", ""), "synced");
}

TEST_F(CloudSecurityTest, ExpiredAndUsedTokensAreRefused) {
    const CloudAccount account = CloudAccount::create(cloudDb(), "متجر", 2);
    // The sleeps below treat these lifetimes as seconds: access tokens last 1 and refresh tokens
    // 3.
    CloudServer server(cloudDb(), {"--access-ttl", "1", "--refresh-ttl", "3"});
    Api api(server.port());
    const Json s = api.session(account.storeId, "owner", "owner-pass-1", "inst");
    EXPECT_EQ(api.get("/api/store/me", s["accessToken"]).status, 200);
    // 1.1 s passes the 1 s access lifetime, so the same token that worked just before is now
    // refused.
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(api.get("/api/store/me", s["accessToken"]).body, kInvalidSession);

    // Refresh rotates: the new pair works, the used refresh token does not.
    Reply r = api.post("/api/store/auth/refresh", {{"refreshToken", s["refreshToken"]}});
    ASSERT_EQ(r.status, 200) << r.body.dump();
    const Json fresh = r.body;
    EXPECT_NE(fresh["accessToken"], s["accessToken"]);
    EXPECT_NE(fresh["refreshToken"], s["refreshToken"]);
    EXPECT_EQ(api.get("/api/store/me", fresh["accessToken"]).status, 200);
    // Presenting the already used refresh token a second time is refused, so each refresh token
    // works once.
    r = api.post("/api/store/auth/refresh", {{"refreshToken", s["refreshToken"]}});
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, kInvalidSession);

    // The client refreshes by itself after a 401 and carries on.
    Device d(tmp_.path() / "d", server.url());
    d.login(account.storeId, "owner", "owner-pass-1");
    // The device's access token is expired by now. Sync still reports synced, which only works if
    // the client refreshes after the 401 and retries.
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(d.sync().value("state", ""), "synced");

    // Past the refresh expiry nothing is left.
    std::this_thread::sleep_for(2100ms);
    r = api.post("/api/store/auth/refresh", {{"refreshToken", fresh["refreshToken"]}});
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, kInvalidSession);
}

TEST_F(CloudSecurityTest, PlainHttpOnlyOnLoopbackAndHttpsWithACertificate) {
    CloudAccount::create(cloudDb(), "متجر", 1);
    // Plain HTTP on all interfaces must stop the service with exit status 1 and a message naming
    // the address.
    const ProcessResult open = runProcess(
        TAVLO_CLOUD_PATH, {"--db", cloudDb().string(), "serve", "--listen", "0.0.0.0:0"}, {}, std::chrono::seconds(20));
    EXPECT_TRUE(open.exited && open.exitCode == 1) << open.describe();
    EXPECT_NE(open.err.find("refusing to serve plain HTTP on 0.0.0.0"), std::string::npos) << open.err;

    const fs::path cert = tmp_.path() / "cert.pem", key = tmp_.path() / "key.pem";
    const ProcessResult made = runProcess("/usr/bin/openssl",
                                          {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(),
                                           "-out", cert.string(), "-days", "1", "-subj", "/CN=localhost", "-addext",
                                           "subjectAltName=IP:127.0.0.1,DNS:localhost"},
                                          {}, std::chrono::seconds(60));
    ASSERT_TRUE(made.exited && made.exitCode == 0) << made.describe();

    CloudServer server(cloudDb(), {"--tls-cert", cert.string(), "--tls-key", key.string()});
    // The client trusts only the generated certificate and verifies the server against it.
    httplib::SSLClient tls("127.0.0.1", server.port());
    tls.set_ca_cert_path(cert.c_str());
    tls.enable_server_certificate_verification(true);
    const auto health = tls.Get("/api/health");
    ASSERT_TRUE(health) << "no HTTPS answer";
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(Json::parse(health->body), (Json{{"status", "ok"}}));
    // Plain HTTP to the HTTPS port gets no answer.
    httplib::Client plain("127.0.0.1", server.port());
    // A 5 s read timeout keeps a server that never answers plain HTTP from stalling the test.
    plain.set_read_timeout(5, 0);
    const auto refused = plain.Get("/api/health");
    // Passes whether the connection fails or answers anything other than 200.
    EXPECT_TRUE(!refused || refused->status != 200);

    // A certificate that cannot be loaded stops the start.
    const ProcessResult bad = runProcess(TAVLO_CLOUD_PATH,
                                         {"--db", cloudDb().string(), "serve", "--listen", "127.0.0.1:0", "--tls-cert",
                                          key.string(), "--tls-key", cert.string()},
                                         {}, std::chrono::seconds(20));
    EXPECT_TRUE(bad.exited && bad.exitCode == 1) << bad.describe();
    EXPECT_NE(bad.err.find("cannot load the TLS certificate or key"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace tavlo::test::cloud
