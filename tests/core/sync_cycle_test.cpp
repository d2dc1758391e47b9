// The pull, the acknowledgement and the ways a cycle ends, against a scripted
// cloud service: cursors, token refresh, service codes, unreadable and hostile
// answers, an unreachable or silent service, overlapping calls.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "core/sync_test_support.h"
#include "store/database.h"
#include "support/store_inspect.h"

namespace tavlo::test {
namespace {

// Builds one pull item whose origin is another device, so the applier stores it instead of
// skipping it as this device's own.
Json otherDeviceCustomer(const std::string& uuid, const std::string& name) {
    return Json{{"entityType", "customer"},
                {"entityUuid", uuid},
                {"version", 1},
                {"deletedAt", nullptr},
                {"originDeviceId", "device-other"},
                {"payload", {{"name", name}, {"phone", "70"}}}};
}

// A free loopback port with nothing listening on it.
int unusedPort() {
    // Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads the port
    // back. The socket is then closed, so connecting to that port is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    // sin_port is in network byte order; ntohs converts it to a host integer.
    return ntohs(a.sin_port);
}

TEST(SyncCycle, PullMovesTheCursorAndTheAcknowledgementRepeatsIt) {
    SyncFixture f;
    f.link();
    f.acceptEverything();
    // One queued event gives the push something to send, so pendingOperations is 0 once the push
    // has succeeded.
    f.queueEvents(1);
    int pulls = 0;
    f.server.on("GET", "/api/sync/pull", [&](const Seen&) {
        ++pulls;
        // "device-own" is this device's id (the stored session shows deviceId "device-own"), so
        // the item is skipped, which the check that c-own stays absent confirms.
        if (pulls == 1)  // an operation this device made itself, and a new cursor
            return jsonReply(Json{{"items",
                                   {{{"entityType", "customer"},
                                     {"entityUuid", "c-own"},
                                     {"version", 4},
                                     {"originDeviceId", "device-own"},
                                     {"payload", {{"name", "x"}}}}}},
                                  {"nextCursor", 15}});
        // With no nextCursor, the cursor stays at 15 and the second ack repeats 15.
        return jsonReply(Json{{"items", Json::array()}});  // no nextCursor
    });

    SyncStatus s = f.sync.syncNow();
    EXPECT_EQ(s.state, CloudSyncState::synced);
    EXPECT_EQ(s.lastSuccessAt, f.clock.now());
    EXPECT_EQ(f.metadata("sync_cursor"), "15");
    EXPECT_EQ(f.metadata("last_sync_success"), f.clock.utcNow());
    EXPECT_TRUE(f.db().scalar("SELECT id FROM customers WHERE sync_uuid = 'c-own'").isNull());  // skipped

    s = f.sync.syncNow();
    EXPECT_EQ(s.state, CloudSyncState::synced);
    EXPECT_EQ(f.metadata("sync_cursor"), "15");

    const auto pullRequests = f.server.requests("/api/sync/pull");
    ASSERT_EQ(pullRequests.size(), 2u);
    // With no stored cursor the first pull asks after=0, and pages are requested 200 at a time.
    EXPECT_EQ(pullRequests[0].target, "/api/sync/pull?after=0&limit=200");
    EXPECT_EQ(pullRequests[1].target, "/api/sync/pull?after=15&limit=200");
    const auto acks = f.server.requests("/api/sync/ack");
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0].json(), (Json{{"cursor", 15}, {"pendingOperations", 0}}));
    EXPECT_EQ(acks[1].json(), (Json{{"cursor", 15}, {"pendingOperations", 0}}));
    // The push of the cycle went before the pull.
    const auto all = f.server.requests();
    EXPECT_EQ(all[0].path, "/api/sync/push");
    EXPECT_EQ(all[1].path, "/api/sync/pull");
    EXPECT_EQ(all[2].path, "/api/sync/ack");
}

// The pull handler rejects every token except access-2. The first pull gets 401, one refresh
// follows, and the repeated pull then succeeds and stores cursor 3.
TEST(SyncCycle, ExpiredAccessTokenIsRefreshedOnceAndThePullRepeated) {
    SyncFixture f;
    f.link();
    f.acceptEverything();
    f.server.on("GET", "/api/sync/pull", [](const Seen& s) {
        if (s.header("authorization") != "Bearer access-2") return jsonReply(Json{{"error", "TOKEN_EXPIRED"}}, 401);
        return jsonReply(Json{{"items", Json::array()}, {"nextCursor", 3}});
    });
    f.server.on("POST", "/api/store/auth/refresh", [](const Seen&) {
        return jsonReply(Json{{"accessToken", "access-2"},
                              {"refreshToken", "refresh-2"},
                              {"accessExpiresAt", "2025-03-14T10:26:53.000Z"},
                              {"refreshExpiresAt", "2026-03-14T09:26:53Z"}});
    });

    const SyncStatus s = f.sync.syncNow();
    EXPECT_EQ(s.state, CloudSyncState::synced);
    EXPECT_EQ(f.metadata("sync_cursor"), "3");

    const auto refreshes = f.server.requests("/api/store/auth/refresh");
    ASSERT_EQ(refreshes.size(), 1u);
    // The refresh body holds only the old refresh token, and the request carries no bearer header.
    EXPECT_EQ(refreshes[0].json(), (Json{{"refreshToken", "refresh-1"}}));
    EXPECT_EQ(refreshes[0].header("authorization"), "");
    const auto pulls = f.server.requests("/api/sync/pull");
    ASSERT_EQ(pulls.size(), 2u);
    EXPECT_EQ(pulls[1].header("authorization"), "Bearer access-2");
    // The ack also uses access-2, so the refreshed token replaces the old one for the rest of the
    // cycle.
    EXPECT_EQ(f.server.requests("/api/sync/ack")[0].header("authorization"), "Bearer access-2");

    // The new tokens are stored with the old identities.
    CloudSessionService reread(f.sessions.file(), f.secrets, f.clock);
    const auto stored = reread.load();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accessToken, "access-2");
    EXPECT_EQ(stored->refreshToken, "refresh-2");
    // The expiry is normalised to milliseconds: "2026-03-14T09:26:53Z" reads back as "…53.000Z".
    EXPECT_EQ(utcIsoText(stored->refreshExpiresAt), "2026-03-14T09:26:53.000Z");
    EXPECT_EQ(stored->storeId, "store-1");
    EXPECT_EQ(stored->userId, "user-1");
    EXPECT_EQ(stored->deviceId, "device-own");
}

// In "second 401", the refresh works but the repeated pull is still refused, so there are 2 pulls
// and access-2 is kept. In "refresh refused", there is 1 pull and access-1 stays. Either way there
// is exactly one refresh, the state is pending, the service code is shown, and nothing is
// acknowledged.
TEST(SyncCycle, RefusedRefreshOrSecond401EndsPendingWithTheServiceCode) {
    struct Case {
        const char* name;
        int refreshStatus;
        std::size_t pulls;  // requests the pull saw
        std::string accessAfter;
    };
    for (const Case& c : {Case{"second 401", 200, 2, "access-2"}, Case{"refresh refused", 401, 1, "access-1"}}) {
        SCOPED_TRACE(c.name);
        SyncFixture f;
        f.link();
        f.acceptEverything();
        f.server.on("GET", "/api/sync/pull", [](const Seen&) {
            return jsonReply(Json{{"error", "INVALID_SESSION"}}, 401);
        });
        // c is captured by reference; it stays valid because the handler only runs inside this
        // iteration's syncNow.
        f.server.on("POST", "/api/store/auth/refresh", [&](const Seen&) {
            if (c.refreshStatus != 200) return jsonReply(Json{{"error", "INVALID_SESSION"}}, c.refreshStatus);
            return jsonReply(Json{{"accessToken", "access-2"},
                                  {"refreshToken", "refresh-2"},
                                  {"accessExpiresAt", "2025-03-14T10:26:53Z"},
                                  {"refreshExpiresAt", "2026-03-14T09:26:53Z"}});
        });
        const SyncStatus s = f.sync.syncNow();
        EXPECT_EQ(s.state, CloudSyncState::pending);
        EXPECT_EQ(s.errorCode, "INVALID_SESSION");
        EXPECT_EQ(f.server.requests("/api/store/auth/refresh").size(), 1u);
        EXPECT_EQ(f.server.requests("/api/sync/pull").size(), c.pulls);
        // The session is kept (the account screen invites a new link).
        ASSERT_TRUE(f.sessions.session());
        EXPECT_EQ(f.sessions.session()->accessToken, c.accessAfter);
        EXPECT_TRUE(f.server.requests("/api/sync/ack").empty());
    }
}

// Each case breaks one request. Service and HTTP failures end as pending, while unreadable or
// ill-typed answers end as error with SYNC_ERROR. In every case the outbox, last_sync_success and
// the stored cursor stay untouched, except that an ack failure leaves the page's cursor 6 in
// place.
TEST(SyncCycle, FailuresChangeOnlyTheStatus) {
    struct Case {
        const char* name;
        const char* path;  // the request that fails
        Reply reply;
        CloudSyncState state;
        std::optional<std::string> code;
        std::string cursorAfter;  // the ack failing comes after the page is stored
    };
    // 70 KiB of padding exceeds the 64 KiB answer limit set on the transport below, which makes
    // the "oversized answer" case.
    const std::string big(70 * 1024, 'x');
    const std::vector<Case> cases = {
        {"500 with empty body", "/api/sync/push", Reply{500, "", {}}, CloudSyncState::pending, "SERVER_ERROR", "5"},
        {"service code", "/api/sync/push", jsonReply(Json{{"error", "STORE_SUSPENDED"}}, 403), CloudSyncState::pending,
         "STORE_SUSPENDED", "5"},
        {"proxy page on 502", "/api/sync/pull", Reply{502, "<html>bad gateway</html>", {}}, CloudSyncState::pending,
         "SERVER_ERROR", "5"},
        {"push answer not JSON", "/api/sync/push", Reply{200, "<html>", {}}, CloudSyncState::error, "SYNC_ERROR", "5"},
        {"push answer an array", "/api/sync/push", Reply{200, "[]", {}}, CloudSyncState::error, "SYNC_ERROR", "5"},
        {"push results not a list", "/api/sync/push", jsonReply(Json{{"results", "all"}}), CloudSyncState::error,
         "SYNC_ERROR", "5"},
        {"push status not text", "/api/sync/push",
         jsonReply(Json{{"results", {{{"operationId", "x"}, {"status", 1}}}}}), CloudSyncState::error, "SYNC_ERROR",
         "5"},
        {"pull answer not JSON", "/api/sync/pull", Reply{200, "not json", {}}, CloudSyncState::error, "SYNC_ERROR",
         "5"},
        {"pull invalid UTF-8", "/api/sync/pull", Reply{200, "{\"items\":[],\"x\":\"\xff\"}", {}}, CloudSyncState::error,
         "SYNC_ERROR", "5"},
        {"items not a list", "/api/sync/pull", jsonReply(Json{{"items", {{"a", 1}}}}), CloudSyncState::error,
         "SYNC_ERROR", "5"},
        {"cursor not a number", "/api/sync/pull", jsonReply(Json{{"items", Json::array()}, {"nextCursor", "9"}}),
         CloudSyncState::error, "SYNC_ERROR", "5"},
        {"negative cursor", "/api/sync/pull", jsonReply(Json{{"items", Json::array()}, {"nextCursor", -1}}),
         CloudSyncState::error, "SYNC_ERROR", "5"},
        {"oversized answer", "/api/sync/pull",
         jsonReply(Json{{"items", Json::array()}, {"nextCursor", 9}, {"pad", big}}), CloudSyncState::error,
         "SYNC_ERROR", "5"},
        {"ack refused", "/api/sync/ack", Reply{500, "", {}}, CloudSyncState::pending, "SERVER_ERROR", "6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurlTransportOptions options = quickTransport();
        options.maxAnswerBytes = 64 * 1024;
        SyncFixture f(options);
        f.link();
        f.acceptEverything();
        // The default pull answers nextCursor 6. Only the "ack refused" case gets past storing the
        // page, so only that case ends with cursor "6".
        f.server.on("GET", "/api/sync/pull", [](const Seen&) {
            return jsonReply(Json{{"items", Json::array()}, {"nextCursor", 6}});
        });
        // Cursor 5 is the baseline that every failing case must keep.
        f.sync._setMetadata(f.db(), "sync_cursor", "5");
        f.queueEvents(2);
        const Rows before = f.db().query("SELECT * FROM sync_outbox ORDER BY id");
        const std::string path = c.path;
        const Reply reply = c.reply;
        // The pull route is GET, while push and ack are POST. Registering the case's reply
        // afterwards overrides the default pull handler for the pull cases.
        f.server.on(path == "/api/sync/pull" ? "GET" : "POST", path, [reply](const Seen&) { return reply; });

        const SyncStatus s = f.sync.syncNow();
        EXPECT_EQ(s.state, c.state);
        EXPECT_EQ(s.errorCode, c.code);
        // status() must report exactly what syncNow returned.
        EXPECT_EQ(f.sync.status(), s);
        EXPECT_FALSE(s.lastSuccessAt);
        EXPECT_EQ(f.metadata("sync_cursor"), c.cursorAfter);
        EXPECT_EQ(f.metadata("last_sync_success"), "");
        if (path == "/api/sync/push") {  // rows exactly as they were
            const Rows after = f.db().query("SELECT * FROM sync_outbox ORDER BY id");
            ASSERT_EQ(after.size(), before.size());
            // Each column of each outbox row is compared, so a failed push may not mark or alter
            // any row.
            for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].values(), before[i].values());
            EXPECT_EQ(s.pendingCount, 2);
        }
    }
}

// A page is applied as one unit. If one item fails, the items before it are undone and the cursor
// does not move.
TEST(SyncCycle, PageThatFailsHalfwayLeavesNothingAppliedAndTheCursorUnmoved) {
    SyncFixture f;
    f.link();
    f.acceptEverything();
    f.sync._setMetadata(f.db(), "sync_cursor", "40");
    const Json customer = otherDeviceCustomer("c-remote", "زبون بعيد");
    // A payment for a customer this device has never seen: the applier
    // refuses it, and the customer before it must go too.
    const Json payment = {{"entityType", "customer_payment"},
                          {"entityUuid", "e-1"},
                          {"version", 1},
                          {"originDeviceId", "device-other"},
                          {"payload",
                           {{"event_uuid", "e-1"},
                            {"customer_uuid", "c-unknown"},
                            {"amount", 10.0},
                            {"note", nullptr},
                            {"sale_uuids", Json::array()},
                            {"reference", "CP-1"},
                            {"created_at", "2025-03-14T09:00:00.000"}}}};
    f.server.on("GET", "/api/sync/pull", [&](const Seen&) {
        return jsonReply(Json{{"items", {customer, payment}}, {"nextCursor", 42}});
    });
    // contentDump snapshots the store's contents, so "nothing applied" can be checked against the
    // whole database.
    const std::vector<std::string> before = contentDump(f.db());

    const SyncStatus s = f.sync.syncNow();
    EXPECT_EQ(s.state, CloudSyncState::error);
    EXPECT_EQ(s.errorCode, "SYNC_ERROR");
    EXPECT_EQ(contentDump(f.db()), before);  // no customer, no cursor, no metadata
    EXPECT_EQ(f.metadata("sync_cursor"), "40");
    EXPECT_TRUE(f.server.requests("/api/sync/ack").empty());

    // The same page without the payment goes in whole, with its cursor.
    f.server.on("GET", "/api/sync/pull", [&](const Seen&) {
        return jsonReply(Json{{"items", {customer}}, {"nextCursor", 41}});
    });
    EXPECT_EQ(f.sync.syncNow().state, CloudSyncState::synced);
    EXPECT_EQ(f.db().scalar("SELECT name FROM customers WHERE sync_uuid = 'c-remote'").toText(), "زبون بعيد");
    EXPECT_EQ(f.metadata("sync_cursor"), "41");
    // The retry still asks after=40, which proves the failed page did not advance the cursor.
    EXPECT_EQ(f.server.requests("/api/sync/pull")[1].target, "/api/sync/pull?after=40&limit=200");
}

// Each case mixes one good customer with one bad item or count. The whole page must be refused:
// the good customer is not stored and no cursor is written.
TEST(SyncCycle, HostilePageIsRefusedWhole) {
    struct Case {
        const char* name;
        Json items;
    };
    const Json good = otherDeviceCustomer("c-1", "أ");
    const std::vector<Case> cases = {
        {"version as text",
         {good,
          {{"entityType", "customer"},
           {"entityUuid", "c-2"},
           {"version", "7"},
           {"originDeviceId", "d"},
           {"payload", {{"name", "ب"}}}}}},
        {"payload a list",
         {good,
          {{"entityType", "customer"},
           {"entityUuid", "c-2"},
           {"version", 2},
           {"originDeviceId", "d"},
           {"payload", {1, 2}}}}},
        {"item not an object", {good, "customer"}},
        {"more than a page", Json(std::vector<Json>(201, Json{{"entityType", "unknown"}, {"originDeviceId", "d"}}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncFixture f;
        f.link();
        f.acceptEverything();
        const Json items = c.items;
        f.server.on("GET", "/api/sync/pull", [items](const Seen&) {
            return jsonReply(Json{{"items", items}, {"nextCursor", 8}});
        });
        const SyncStatus s = f.sync.syncNow();
        EXPECT_EQ(s.state, CloudSyncState::error);
        EXPECT_TRUE(f.db().scalar("SELECT id FROM customers WHERE sync_uuid = 'c-1'").isNull());
        EXPECT_EQ(f.metadata("sync_cursor"), "");
    }
}

// A refused connection ends as offline, with no error code and the pending count still reported.
TEST(SyncCycle, UnreachableServiceIsOffline) {
    SyncFixture f(quickTransport(), "http://127.0.0.1:" + std::to_string(unusedPort()));
    f.link();
    f.queueEvents(2);
    const SyncStatus s = f.sync.syncNow();
    EXPECT_EQ(s.state, CloudSyncState::offline);
    EXPECT_EQ(s.pendingCount, 2);
    EXPECT_FALSE(s.errorCode);
}

TEST(SyncCycle, SilentServiceEndsOfflineWithinTheTimeOuts) {
    // A head that never comes, and a body that stops after its first bytes.
    for (const bool stallBody : {false, true}) {
        SCOPED_TRACE(stallBody ? "body stalls" : "no head");
        // quickTransport is given 400 ms, so each stalled request is given up long before the
        // gate's hold ends.
        SyncFixture f(quickTransport(std::chrono::milliseconds(400)));
        f.link();
        f.acceptEverything();
        f.server.on("GET", "/api/sync/pull", [&](const Seen&) {
            // The head and the first bytes of the body are sent, then the body stops.
            if (stallBody) return Reply{200, "", std::string(R"({"items":[)")};
            // The handler holds at the gate, so no response head is ever sent until open().
            f.server.waitAtGate();
            return jsonReply(Json::object());
        });
        const auto started = std::chrono::steady_clock::now();
        const SyncStatus s = f.sync.syncNow();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(s.state, CloudSyncState::offline);
        // The gate holds the server for 20 s: the client gave up long before.
        EXPECT_LT(took, std::chrono::seconds(8));
        EXPECT_EQ(f.metadata("sync_cursor"), "");
        // Releasing the gate lets the blocked server thread finish before the fixture is
        // destroyed.
        f.server.open();
    }
}

// The first cycle is held inside the push. A second syncNow must return syncing at once without
// starting a cycle of its own.
TEST(SyncCycle, SecondCallDuringACycleReturnsAtOnce) {
    SyncFixture f;
    f.link();
    f.acceptEverything();
    f.queueEvents(1);
    // The handler waits at the gate, then reports the first sent operation as applied, so the
    // first cycle can finish as synced.
    f.server.on("POST", "/api/sync/push", [&](const Seen& s) {
        f.server.waitAtGate();
        return jsonReply(
            Json{{"results", {{{"operationId", s.json()["operations"][0]["operationId"]}, {"status", "applied"}}}}});
    });
    auto first = std::async(std::launch::async, [&] { return f.sync.syncNow(); });
    // Waiting until the push has arrived guarantees that the second call really overlaps the
    // first.
    ASSERT_TRUE(f.server.waitForRequests("/api/sync/push", 1));
    const SyncStatus second = f.sync.syncNow();
    EXPECT_EQ(second.state, CloudSyncState::syncing);
    f.server.open();
    EXPECT_EQ(first.get().state, CloudSyncState::synced);
    // Exactly one push and one pull in total show that the second call sent nothing.
    EXPECT_EQ(f.server.requests("/api/sync/push").size(), 1u);
    EXPECT_EQ(f.server.requests("/api/sync/pull").size(), 1u);
}

// A cycle notifies twice: first syncing with the queued count 1, then synced with 0 once pushed.
TEST(SyncCycle, ListenersSeeSyncingThenTheEnd) {
    SyncFixture f;
    f.link();
    f.acceptEverything();
    f.queueEvents(1);
    std::vector<SyncStatus> seen;
    const int id = f.sync.addStatusListener([&](const SyncStatus& s) { seen.push_back(s); });
    f.sync.syncNow();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].state, CloudSyncState::syncing);
    EXPECT_EQ(seen[0].pendingCount, 1);
    EXPECT_EQ(seen[1].state, CloudSyncState::synced);
    EXPECT_EQ(seen[1].pendingCount, 0);
    // After removal, the next cycle adds no notices.
    f.sync.removeStatusListener(id);
    f.sync.syncNow();
    EXPECT_EQ(seen.size(), 2u);
}

// start runs a cycle immediately and then one every 150 ms. Waiting for 3 acks proves the ticks
// repeat.
TEST(SyncCycle, StartRunsACycleAtOnceAndThenOnEveryTick) {
    SyncFixture f;
    f.link();
    f.acceptEverything();
    f.sync.start(std::chrono::milliseconds(150));
    EXPECT_TRUE(f.server.waitForRequests("/api/sync/ack", 3));
    f.sync.stop();
    const std::size_t after = f.server.requests("/api/sync/ack").size();
    // The wait is longer than two intervals, so any tick left running after stop() would show as
    // another ack.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(f.server.requests("/api/sync/ack").size(), after);  // stopped means stopped
    EXPECT_EQ(f.sync.status().state, CloudSyncState::synced);
}

TEST(SyncCycle, TicksWithoutSessionOnlyPublishNotLinked) {
    SyncFixture f;
    f.acceptEverything();
    // The listener runs on the timer's thread while this thread reads states, so both sides lock
    // m.
    std::mutex m;
    std::vector<CloudSyncState> states;
    f.sync.addStatusListener([&](const SyncStatus& s) {
        std::lock_guard lock(m);
        states.push_back(s.state);
    });
    f.sync.start(std::chrono::milliseconds(50));
    // Polls for up to 1000 × 10 ms = 10 s until two notices have arrived.
    for (int i = 0; i < 1000; ++i) {
        {
            std::lock_guard lock(m);
            if (states.size() >= 2) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    f.sync.stop();
    std::lock_guard lock(m);
    ASSERT_GE(states.size(), 2u);
    for (auto s : states) EXPECT_EQ(s, CloudSyncState::notLinked);
    // No request at all: a tick without a session only publishes notLinked.
    EXPECT_TRUE(f.server.requests().empty());
}

}  // namespace
}  // namespace tavlo::test
