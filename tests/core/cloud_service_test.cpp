// The sync service's rules, apart from HTTP: versions and conflicts, resent
// operations, whole-push transactions, pull order and cursors.

#include <gtest/gtest.h>

#include "cloud_service.h"
#include "sqlite_cloud_store.h"
#include "support/temp_env.h"

namespace tavlo::cloud {
namespace {

using tavlo::test::TempDir;

// The SQLite store, with a fault that can be set off inside a push.
class FaultyStore : public SqliteCloudStore {
public:
    using SqliteCloudStore::SqliteCloudStore;
    int failAtAppend = 0;  // 0: never; n: the n-th append of a push throws

    // Wraps the real push transaction so that every append is counted and the chosen one throws
    // inside the store's transaction, which lets a test check that nothing from that push is kept.
    void pushTransaction(const std::string& storeId, const std::function<void(PushTransaction&)>& body) override {
        SqliteCloudStore::pushTransaction(storeId, [&](PushTransaction& inner) {
            Failing tx(inner, failAtAppend);
            body(tx);
        });
    }

private:
    // Forwards every call to the real transaction and only counts appends. A new wrapper is built
    // for each transaction, so the count starts from zero for each push.
    struct Failing : PushTransaction {
        Failing(PushTransaction& inner, int failAt) : inner(inner), failAt(failAt) {}
        std::optional<std::int64_t> appliedVersion(const std::string& id) override { return inner.appliedVersion(id); }
        std::int64_t entityVersion(const std::string& t, const std::string& u) override {
            return inner.entityVersion(t, u);
        }
        void setEntityVersion(const std::string& t, const std::string& u, std::int64_t v,
                              const std::optional<std::string>& d) override {
            inner.setEntityVersion(t, u, v, d);
        }
        std::int64_t append(const LoggedOperation& op, const std::string& at) override {
            // With failAt set to 0, the pre-incremented count is at least 1 and never matches, so
            // no append throws.
            if (++appends == failAt) throw std::runtime_error("disk failure");
            return inner.append(op, at);
        }
        PushTransaction& inner;
        int failAt;
        int appends = 0;
    };
};

// Builds one push operation with the wire field names; the payload defaults to an empty object.
Json op(const std::string& id, const std::string& type, const std::string& entity, const std::string& kind,
        std::int64_t base, Json payload = Json::object()) {
    return Json{{"operationId", id},    {"entityType", type}, {"entityUuid", entity},
                {"operationType", kind}, {"baseVersion", base}, {"payload", std::move(payload)}};
}

// Wraps the operations into a push body whose pendingOperations equals the number of operations
// sent.
Json push(std::vector<Json> ops) {
    Json list = Json::array();
    for (auto& o : ops) list.push_back(std::move(o));
    return Json{{"pendingOperations", list.size()}, {"operations", std::move(list)}};
}

class CloudServiceTest : public ::testing::Test {
protected:
    // Members are built in declaration order: the temporary directory before the store file inside
    // it, and the store and the clock before the service that uses them.
    CloudServiceTest() : store(dir.path() / "cloud.db"), clock(std::chrono::system_clock::now()), service(store, clock) {
        storeId = store.createStore("متجر", 3, clock.utcNow()).id;
        store.addUser(storeId, "owner", CloudService::hashPassword("pw"), "owner", clock.utcNow());
    }

    // Logs the owner in as the device given by the installation uuid and returns an Authorization
    // header value. Different installations act as different devices.
    std::string bearer(const std::string& installation) {
        const Answer a = service.login({{"storeId", storeId},
                                        {"username", "owner"},
                                        {"password", "pw"},
                                        {"deviceCode", "code"},
                                        {"installationUuid", installation}});
        EXPECT_EQ(a.status, 200) << a.body.dump();
        return "Bearer " + a.body.value("accessToken", "");
    }

    // The results as [operationId, status, version or error] rows.
    static Json brief(const Answer& a) {
        Json out = Json::array();
        for (const Json& r : a.body["results"])
            out.push_back(Json::array({r["operationId"], r["status"], r.contains("version") ? r["version"] : r["error"]}));
        return out;
    }

    TempDir dir;
    FaultyStore store;
    ManualClock clock;
    CloudService service;
    std::string storeId;
};

TEST_F(CloudServiceTest, VersionsConflictsAndResentOperations) {
    const std::string a = bearer("a"), b = bearer("b");
    struct Step {
        const char* what;
        std::string token;
        Json body;
        Json expected;
    };
    // Each step pushes from device a or b and lists the expected results in order. An entity's
    // version starts at 1 and rises by one with each accepted change, and an operation must name
    // the current version as its base, even when an earlier operation in the same push set it. An
    // operation without an operationId gets no result, so five operations return four results.
    const std::vector<Step> steps = {
        {"new product and an event", a,
         push({op("o1", "product", "p", "upsert", 0, {{"name", "x"}}), op("o2", "sale", "e1", "event", 0)}),
         Json::parse(R"([["o1","applied",1],["o2","applied",1]])")},
        {"a change made on the old version conflicts", b, push({op("o3", "product", "p", "upsert", 0)}),
         Json::parse(R"([["o3","conflict","VERSION_CONFLICT"]])")},
        {"resent operations answer as before and change nothing", a,
         push({op("o1", "product", "p", "upsert", 0), op("o2", "sale", "e1", "event", 0)}),
         Json::parse(R"([["o1","applied",1],["o2","applied",1]])")},
        {"change on the current version, then deletion", b,
         push({op("o4", "product", "p", "upsert", 1), op("o5", "product", "p", "delete", 2, {{"sync_uuid", "p"}})}),
         Json::parse(R"([["o4","applied",2],["o5","applied",3]])")},
        {"the same setting from two devices: the second conflicts", a,
         push({op("o6", "store_setting", "s", "upsert", 0), op("o7", "store_setting", "s", "upsert", 0)}),
         Json::parse(R"([["o6","applied",1],["o7","conflict","VERSION_CONFLICT"]])")},
        {"versions are per entity type", b, push({op("o8", "customer", "p", "upsert", 0)}),
         Json::parse(R"([["o8","applied",1]])")},
        {"malformed operations are rejected one by one", a,
         push({op("o9", "product", "q", "replace", 0), op("o10", "", "q", "upsert", 0),
               Json{{"operationId", "o11"}, {"entityType", "sale"}, {"entityUuid", "e"}, {"operationType", "event"},
                    {"baseVersion", 0}, {"payload", "text"}},
               Json{{"entityType", "sale"}}, op("o12", "sale", "e2", "event", 0)}),
         Json::parse(R"([["o9","rejected","INVALID_OPERATION"],["o10","rejected","INVALID_OPERATION"],)"
                     R"(["o11","rejected","INVALID_OPERATION"],["o12","applied",1]])")},
    };
    for (const Step& s : steps) {
        const Answer r = service.push(s.token, s.body);
        EXPECT_EQ(r.status, 200) << s.what;
        EXPECT_EQ(brief(r), s.expected) << s.what;
    }
    // The log holds each applied operation once, in order; the deletion carries its time.
    const Json page = service.pull(bearer("c"), "0", "200").json();
    Json ids = Json::array();
    for (const Json& item : page["items"]) ids.push_back(item["operationId"]);
    EXPECT_EQ(ids, Json::parse(R"(["o1","o2","o4","o5","o6","o8","o12"])"));
    // The fourth item is the deletion of p, which carries its deletion time as text.
    EXPECT_TRUE(page["items"][3]["deletedAt"].is_string());
    EXPECT_EQ(page["items"][0]["payload"], (Json{{"name", "x"}}));
    EXPECT_EQ(page["nextCursor"], 7);
}

TEST_F(CloudServiceTest, APushIsAppliedWholeOrNotAtAll) {
    const std::string a = bearer("a");
    const Json body = push({op("o1", "product", "p", "upsert", 0), op("o2", "sale", "e1", "event", 0),
                            op("o3", "customer", "c", "upsert", 0)});
    // The third append throws after two operations were already appended, so those two must be
    // rolled back along with it.
    store.failAtAppend = 3;
    EXPECT_THROW(service.push(a, body), std::runtime_error);
    // The failed push leaves the log empty, and an empty page keeps the cursor at 0.
    EXPECT_EQ(service.pull(bearer("b"), "0", "").json(), (Json{{"items", Json::array()}, {"nextCursor", 0}}));

    // Sent again once the fault is gone: applied with the versions of a first push.
    store.failAtAppend = 0;
    EXPECT_EQ(brief(service.push(a, body)), Json::parse(R"([["o1","applied",1],["o2","applied",1],["o3","applied",1]])"));
}

TEST_F(CloudServiceTest, PullLeavesOutOwnOperationsAndPagesByCursor) {
    const std::string a = bearer("a"), b = bearer("b");
    // Log positions follow push order: a1 is 1, a2 is 2, b1 is 3, a3 is 4, b2 is 5 and b3 is 6.
    // Pull skips the caller's own operations, but the cursor still moves past them.
    service.push(a, push({op("a1", "sale", "1", "event", 0), op("a2", "sale", "2", "event", 0)}));
    service.push(b, push({op("b1", "sale", "3", "event", 0)}));
    service.push(a, push({op("a3", "sale", "4", "event", 0)}));
    service.push(b, push({op("b2", "sale", "5", "event", 0), op("b3", "sale", "6", "event", 0)}));

    const auto page = [&](const std::string& token, const std::string& after, const std::string& limit) {
        const Answer r = service.pull(token, after, limit);
        EXPECT_EQ(r.status, 200) << r.text();
        const Json body = r.json();
        Json ids = Json::array();
        for (const Json& item : body["items"]) ids.push_back(item["operationId"]);
        return Json::array({ids, body["nextCursor"]});
    };
    struct Case {
        std::string token, after, limit;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {a, "0", "200", R"([["b1","b2","b3"],6])"},
        {a, "0", "2", R"([["b1","b2"],5])"},
        {a, "5", "2", R"([["b3"],6])"},
        {a, "6", "2", R"([[],6])"},
        {b, "0", "1", R"([["a1"],1])"},
        {b, "3", "200", R"([["a3"],6])"},  // the page ends past b's own last operations
        {b, "4", "200", R"([[],6])"},
    };
    for (const Case& c : cases) EXPECT_EQ(page(c.token, c.after, c.limit), Json::parse(c.expected)) << c.after;

    // Negative values, non-numeric text, a zero limit, trailing characters and a cursor too large
    // for a 64-bit integer all return 400.
    for (const auto& [after, limit] : std::vector<std::pair<std::string, std::string>>{
             {"-1", "2"}, {"x", "2"}, {"0", "0"}, {"0", "2x"}, {"99999999999999999999", "1"}})
        EXPECT_EQ(service.pull(a, after, limit).status, 400) << after << " " << limit;
    // A larger page than the service gives is cut to its largest.
    EXPECT_EQ(service.pull(a, "0", "100000").status, 200);
}

TEST_F(CloudServiceTest, AcknowledgementsShowInTheDeviceList) {
    const std::string a = bearer("a");
    clock.advance(std::chrono::seconds(30));
    // The ack stores the cursor and the pending count on the device and sets its last sync to the
    // clock's time.
    EXPECT_EQ(service.ack(a, {{"cursor", 4}, {"pendingOperations", 2}}).status, 200);
    EXPECT_EQ(service.ack(a, {{"cursor", -1}}).status, 400);
    // The cursor must be a non-negative JSON number; a string is refused even when it holds
    // digits.
    EXPECT_EQ(service.ack(a, Json{{"cursor", "4"}}).status, 400);
    const Json items = service.devices(a).body["items"];
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["cursor"], 4);
    EXPECT_EQ(items[0]["pending_operations"], 2);
    EXPECT_EQ(items[0]["last_sync_at"], clock.utcNow());
    EXPECT_EQ(items[0]["platform"], "windows");

    // A label longer than kept is cut between characters, never inside one.
    std::string label;
    for (int i = 0; i < 70; ++i) label += "ع";  // two bytes each
    const Answer b = service.login({{"storeId", storeId}, {"username", "owner"}, {"password", "pw"},
                                    {"deviceCode", "code"}, {"installationUuid", "b"}, {"label", "x" + label}});
    ASSERT_EQ(b.status, 200);
    const Answer listed = service.devices("Bearer " + b.body.value("accessToken", ""));
    // The label sent is one ASCII byte plus 140 bytes of two-byte letters. It comes back as the x
    // plus 59 whole letters, 119 bytes, so the cut falls between letters.
    EXPECT_EQ(listed.body["items"][1]["label"], "x" + label.substr(0, 118));
    // Rendering the answer as text must succeed with the cut label in it.
    EXPECT_NO_THROW(listed.text());
}

// An access token still works at 59 minutes and is refused at exactly 60. Thirty days later, the
// refresh token is refused too.
TEST_F(CloudServiceTest, TokensExpireByTheClock) {
    const Answer s = service.login({{"storeId", storeId},
                                    {"username", "owner"},
                                    {"password", "pw"},
                                    {"deviceCode", "code"},
                                    {"installationUuid", "a"}});
    const std::string access = "Bearer " + s.body.value("accessToken", "");
    clock.advance(std::chrono::minutes(59));
    EXPECT_EQ(service.me(access).status, 200);
    clock.advance(std::chrono::minutes(1));
    EXPECT_EQ(service.me(access).body, (Json{{"error", "INVALID_SESSION"}}));
    clock.advance(std::chrono::hours(24 * 30));
    EXPECT_EQ(service.refresh({{"refreshToken", s.body["refreshToken"]}}).body, (Json{{"error", "INVALID_SESSION"}}));
}

}  // namespace
}  // namespace tavlo::cloud
