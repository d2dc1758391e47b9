// The push half of the sync cycle against a scripted cloud service: batches,
// answers per operation, the retry schedule, unanswered operations.

#include <gtest/gtest.h>

#include "core/sync_test_support.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

// Drives SyncService::syncNow against the ScriptedServer through SyncFixture and checks what
// reaches /api/sync/push and what the outbox and the synced rows hold afterwards. Each test links
// a session or not, fills the outbox either with queueEvents or through the business service,
// scripts the push, pull and ack handlers, then runs one or more cycles. outboxIds and sentIds
// give the stored order and the sent order, so the two can be compared directly. Retry times are
// checked by advancing the fixture clock, because next_attempt_at is written relative to it.
Json productValues(const std::string& name) {
    return Json{{"name", name},        {"category", "عام"},      {"sale_price", 5.0},   {"cost_price", 3.0},
                {"quantity", 0.0},     {"unit", "قطعة"},         {"base_unit", "قطعة"}, {"purchase_unit", "قطعة"},
                {"sale_unit", "قطعة"}, {"purchase_factor", 1.0}, {"sale_factor", 1.0}};
}

// Operation ids in the order the outbox holds them.
std::vector<std::string> outboxIds(SyncFixture& f) {
    // ORDER BY id gives insertion order, which is the order the batching test expects the rows to
    // be sent in.
    std::vector<std::string> ids;
    for (const auto& r : f.db().query("SELECT operation_uuid FROM sync_outbox ORDER BY id"))
        ids.push_back(r.at(0).toText());
    return ids;
}

// Ids in a recorded push body, in the order they were sent; the body is parsed once in the loop's
// initialiser so the loop iterates a Json that stays alive.
std::vector<std::string> sentIds(const Seen& push) {
    std::vector<std::string> ids;
    for (const Json body = push.json(); const auto& op : body["operations"])
        ids.push_back(op["operationId"].get<std::string>());
    return ids;
}

TEST(SyncPush, WithoutSessionNothingIsSentAndTheStateIsNotLinked) {
    SyncFixture f;
    f.acceptEverything();
    f.queueEvents(3);
    const SyncStatus s = f.sync.syncNow();
    EXPECT_EQ(s.state, CloudSyncState::notLinked);
    // Zero although three rows wait: without a session the status does not count the outbox, while
    // the rows themselves are kept, as the final count shows.
    EXPECT_EQ(s.pendingCount, 0);
    EXPECT_TRUE(f.server.requests().empty());
    EXPECT_EQ(f.db().scalar("SELECT COUNT(*) FROM sync_outbox").toInt(), 3);
}

// Each push carries at most 50 operations, so 120 rows leave as 50, 50 and 20 and pending goes 70,
// 20, 0; the fourth cycle has nothing to push and sends no push, yet it still pulls, giving three
// pushes and four pulls.
TEST(SyncPush, OneHundredTwentyRowsGoOutAsFiftyFiftyAndTwenty) {
    SyncFixture f;
    f.link();
    f.acceptEverything();
    f.queueEvents(120);
    const std::vector<std::string> all = outboxIds(f);

    std::vector<std::int64_t> remaining;
    for (int cycle = 0; cycle < 4; ++cycle) {
        const SyncStatus s = f.sync.syncNow();
        remaining.push_back(s.pendingCount);
        // The state follows the count: pending while any row remains, synced once none does.
        EXPECT_EQ(s.state, s.pendingCount ? CloudSyncState::pending : CloudSyncState::synced);
    }
    const auto pushes = f.server.requests("/api/sync/push");
    ASSERT_EQ(pushes.size(), 3u);  // the fourth cycle had nothing to push
    std::vector<std::string> sent;
    const std::size_t sizes[] = {50, 50, 20};
    for (std::size_t i = 0; i < 3; ++i) {
        const Json body = pushes[i].json();
        // pendingOperations in the body equals the size of that batch (50 on the first push, not
        // 120).
        EXPECT_EQ(body["pendingOperations"], sizes[i]);
        EXPECT_EQ(body["operations"].size(), sizes[i]);
        for (const auto& id : sentIds(pushes[i])) sent.push_back(id);
    }
    EXPECT_EQ(sent, all);  // oldest first, each once
    EXPECT_EQ(remaining, (std::vector<std::int64_t>{70, 20, 0, 0}));
    EXPECT_EQ(f.server.requests("/api/sync/pull").size(), 4u);
}

TEST(SyncPush, OperationFieldsAreTheOutboxRow) {
    SyncFixture f;
    f.link();
    f.acceptEverything();
    const auto id = f.service.saveProduct(productValues("شاي"), 1);
    // Read before the sync, because an applied answer removes the row from the outbox.
    const Row row = *f.db().queryRow("SELECT * FROM sync_outbox");
    f.sync.syncNow();
    const auto pushes = f.server.requests("/api/sync/push");
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].header("content-type"), "application/json; charset=utf-8");
    // The bearer token is the access token of the default testSession that link() saved.
    EXPECT_EQ(pushes[0].header("authorization"), "Bearer access-1");
    const Json op = pushes[0].json()["operations"][0];
    EXPECT_EQ(op["operationId"], row["operation_uuid"].toText());
    EXPECT_EQ(op["entityType"], "product");
    EXPECT_EQ(op["entityUuid"], f.product(id)["sync_uuid"].toText());
    EXPECT_EQ(op["operationType"], "upsert");
    EXPECT_EQ(op["baseVersion"], 0);
    // payload_json is stored as text but sent parsed, so the operation carries a JSON object.
    EXPECT_EQ(op["payload"], Json::parse(row["payload_json"].toText()));  // an object, not the text
    EXPECT_TRUE(op["payload"].is_object());
}

TEST(SyncPush, UnansweredOperationStaysAndIsResentWithTheSameId) {
    SyncFixture f;
    f.link();
    f.queueEvents(3);
    const auto ids = outboxIds(f);
    // Answers every operation except the second, leaving it without any result.
    f.server.on("POST", "/api/sync/push", [&](const Seen& s) {
        Json results = Json::array();
        for (const Json body = s.json(); const auto& op : body["operations"])
            if (op["operationId"] != ids[1])
                results.push_back(Json{{"operationId", op["operationId"]}, {"status", "applied"}});
        return jsonReply(Json{{"results", results}});
    });
    f.server.on("GET", "/api/sync/pull", [](const Seen&) { return jsonReply(Json::object()); });
    f.server.on("POST", "/api/sync/ack", [](const Seen&) { return jsonReply(Json::object()); });

    EXPECT_EQ(f.sync.syncNow().state, CloudSyncState::pending);
    const Row left = *f.db().queryRow("SELECT * FROM sync_outbox");
    EXPECT_EQ(left["operation_uuid"].toText(), ids[1]);
    EXPECT_EQ(left["status"].toText(), "pending");
    // An operation the service did not mention is not counted as a failure: attempts stays 0 and
    // no retry time is set, so the next cycle may send it at once.
    EXPECT_EQ(left["attempts"].toInt(), 0);
    EXPECT_TRUE(left["next_attempt_at"].isNull());

    // Answered this time.
    f.acceptEverything();
    EXPECT_EQ(f.sync.syncNow().state, CloudSyncState::synced);
    const auto pushes = f.server.requests("/api/sync/push");
    ASSERT_EQ(pushes.size(), 2u);
    // The second push carries only the leftover row, under its original operation id.
    EXPECT_EQ(sentIds(pushes[1]), std::vector<std::string>{ids[1]});
}

TEST(SyncPush, EachAnswerMovesItsRowAsTheServiceSaid) {
    SyncFixture f;
    f.link();
    const auto productId = f.service.saveProduct(productValues("قهوة"), 1);
    // Five rows in all: the product upsert first, then the four events.
    f.queueEvents(4);  // events 0..3: applied, conflict, rejected with code, rejected without
    const auto ids = outboxIds(f);
    ASSERT_EQ(ids.size(), 5u);
    f.server.on("POST", "/api/sync/push", [&](const Seen&) {
        // Besides one answer per sent row, the reply names an id that was never sent and has an
        // entry with no id at all; the expected row states below show neither disturbs the rest.
        return jsonReply(Json{{"results",
                               {{{"operationId", ids[0]}, {"status", "applied"}, {"version", 7}},
                                {{"operationId", ids[1]}, {"status", "applied"}},
                                {{"operationId", ids[2]}, {"status", "conflict"}, {"error", "VERSION_CONFLICT"}},
                                {{"operationId", ids[3]}, {"status", "rejected"}, {"error", "BAD_PAYLOAD"}},
                                {{"operationId", ids[4]}, {"status", "rejected"}},
                                {{"operationId", "not-sent"}, {"status", "applied"}, {"version", 3}},
                                {{"status", "applied"}}}}});
    });
    f.server.on("GET", "/api/sync/pull", [](const Seen&) { return jsonReply(Json::object()); });
    f.server.on("POST", "/api/sync/ack", [](const Seen&) { return jsonReply(Json::object()); });

    const SyncStatus s = f.sync.syncNow();
    EXPECT_EQ(s.state, CloudSyncState::pending);
    // The two applied rows leave the outbox; the conflict and the two rejections stay.
    EXPECT_EQ(s.pendingCount, 3);

    const Row product = f.product(productId);
    // The version from the applied answer is written onto the product, which becomes synced.
    EXPECT_EQ(product["sync_version"].toInt(), 7);
    EXPECT_EQ(product["sync_state"].toText(), "synced");
    const Rows rows = f.db().query("SELECT * FROM sync_outbox ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["operation_uuid"].toText(), ids[2]);
    EXPECT_EQ(rows[0]["status"].toText(), "conflict");
    EXPECT_EQ(rows[0]["last_error_code"].toText(), "VERSION_CONFLICT");
    // A conflict is not a failed attempt: attempts stays 0 and only updated_at is stamped with the
    // current clock.
    EXPECT_EQ(rows[0]["attempts"].toInt(), 0);
    EXPECT_EQ(rows[0]["updated_at"].toText(), f.clock.utcNow());
    // The first rejection schedules the next attempt one minute from the current clock.
    const std::string oneMinuteLater = utcIsoText(f.clock.now() + std::chrono::minutes(1));
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(rows[i]["status"].toText(), "failed");
        EXPECT_EQ(rows[i]["attempts"].toInt(), 1);
        EXPECT_EQ(rows[i]["next_attempt_at"].toText(), oneMinuteLater);
    }
    EXPECT_EQ(rows[1]["last_error_code"].toText(), "BAD_PAYLOAD");
    // A rejection with no error field is recorded as SYNC_REJECTED.
    EXPECT_EQ(rows[2]["last_error_code"].toText(), "SYNC_REJECTED");

    // Before their time nothing is eligible (the conflict never is).
    f.sync.syncNow();
    // Still one push: the clock has not moved, so the failed rows are not yet due, and the
    // conflict row is not picked up.
    EXPECT_EQ(f.server.requests("/api/sync/push").size(), 1u);

    // A minute later the failed rows go again; a second rejection waits two.
    f.clock.advance(std::chrono::minutes(1));
    f.server.on("POST", "/api/sync/push", [&](const Seen& seen) {
        Json results = Json::array();
        for (const Json body = seen.json(); const auto& op : body["operations"])
            results.push_back(Json{{"operationId", op["operationId"]}, {"status", "rejected"}});
        return jsonReply(Json{{"results", results}});
    });
    f.sync.syncNow();
    const auto pushes = f.server.requests("/api/sync/push");
    ASSERT_EQ(pushes.size(), 2u);
    // Only the two failed rows go, in outbox order; the conflict row is not among them.
    EXPECT_EQ(sentIds(pushes[1]), (std::vector<std::string>{ids[3], ids[4]}));
    const Row again = *f.db().queryRow("SELECT * FROM sync_outbox WHERE operation_uuid = ?", {ids[3]});
    EXPECT_EQ(again["attempts"].toInt(), 2);
    EXPECT_EQ(again["last_error_code"].toText(), "SYNC_REJECTED");
    // After a second rejection the wait grows from one minute to two, again counted from the
    // current clock.
    EXPECT_EQ(again["next_attempt_at"].toText(), utcIsoText(f.clock.now() + std::chrono::minutes(2)));
}

TEST(SyncPush, ConfirmedChangeDoesNotHideALaterOneStillWaiting) {
    SyncFixture f;
    f.link();
    const auto id = f.service.saveProduct(productValues("سكر"), 1);
    // Saving with the product's id makes a second upsert whose base is the first change's version.
    f.service.saveProduct(productValues("سكر ناعم"), 1, id);  // second upsert, base 1, version 2
    const auto ids = outboxIds(f);
    ASSERT_EQ(ids.size(), 2u);
    // Only the first change is answered.
    f.server.on("POST", "/api/sync/push", [&](const Seen&) {
        return jsonReply(Json{{"results", {{{"operationId", ids[0]}, {"status", "applied"}, {"version", 1}}}}});
    });
    f.server.on("GET", "/api/sync/pull", [](const Seen&) { return jsonReply(Json::object()); });
    f.server.on("POST", "/api/sync/ack", [](const Seen&) { return jsonReply(Json::object()); });
    f.sync.syncNow();
    // The first change is confirmed, but the product stays pending at version 2 because the second
    // change is still in the outbox.
    EXPECT_EQ(f.product(id)["sync_state"].toText(), "pending");
    EXPECT_EQ(f.product(id)["sync_version"].toInt(), 2);

    // Both answered in one push, the later first: the row ends at the later version.
    f.service.saveProduct(productValues("سكر خشن"), 1, id);  // base 2, version 3
    const auto now = outboxIds(f);
    ASSERT_EQ(now.size(), 2u);
    // The later change is answered before the earlier one in the same reply.
    f.server.on("POST", "/api/sync/push", [&](const Seen&) {
        return jsonReply(Json{{"results",
                               {{{"operationId", now[1]}, {"status", "applied"}, {"version", 3}},
                                {{"operationId", now[0]}, {"status", "applied"}, {"version", 2}}}}});
    });
    f.sync.syncNow();
    EXPECT_EQ(f.product(id)["sync_state"].toText(), "synced");
    // The earlier answer, arriving last with version 2, does not lower the row below version 3.
    EXPECT_EQ(f.product(id)["sync_version"].toInt(), 3);
    EXPECT_EQ(f.db().scalar("SELECT COUNT(*) FROM sync_outbox").toInt(), 0);
}

TEST(SyncPush, AppliedSettingIsConfirmed) {
    SyncFixture f;
    f.link();
    f.acceptEverything();
    f.store.setSetting("receipt_footer", "شكرا");
    // Overrides acceptEverything's push handler so the setting's operation is answered with
    // version 9.
    f.server.on("POST", "/api/sync/push", [](const Seen& s) {
        return jsonReply(Json{
            {"results",
             {{{"operationId", s.json()["operations"][0]["operationId"]}, {"status", "applied"}, {"version", 9}}}}});
    });
    EXPECT_EQ(f.sync.syncNow().state, CloudSyncState::synced);
    const Row setting = *f.db().queryRow("SELECT * FROM settings WHERE key = 'receipt_footer'");
    // The version from the answer is stored on the settings row itself.
    EXPECT_EQ(setting["sync_version"].toInt(), 9);
    EXPECT_EQ(setting["sync_state"].toText(), "synced");
}

}  // namespace
}  // namespace tavlo::test
