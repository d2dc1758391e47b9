// Signing in and out, the account requests, and the session kept consistent
// with them.

#include <gtest/gtest.h>

#include "core/sync_test_support.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

// Canned successful login answer. FailedLoginStoresNothing builds its broken variants from it by
// deleting or replacing one field at a time, so each variant has exactly one defect compared with
// a good answer.
Json loginAnswer() {
    return Json{{"accessToken", "access-L"},
                {"refreshToken", "refresh-L"},
                {"accessExpiresAt", "2025-03-14T10:26:53.589Z"},
                {"refreshExpiresAt", "2025-04-13T09:26:53.589Z"},
                {"storeId", "store-9"},
                {"user", {{"id", "user-9"}, {"role", "owner"}}},
                {"device", {{"id", 31}}}};
}

// Checks trimming on login. The store id and username lose their outer spaces: "  store-9 "
// becomes "store-9" and " ali " becomes "ali". The password is sent as given, inner space
// included.
TEST(SyncAccount, LoginSendsTheDeviceAndStoresTheSession) {
    SyncFixture f;
    f.server.on("POST", "/api/store/auth/login", [](const Seen&) { return jsonReply(loginAnswer()); });
    // The installation id is read from the existing cloud_store row before login, because the
    // login body must echo exactly this value as installationUuid.
    const std::string installation = f.db().scalar("SELECT device_uuid FROM cloud_store WHERE id = 1").toText();

    const CloudSession s = f.sync.login("secret pass", "  store-9 ", " ali ");
    EXPECT_EQ(s.accessToken, "access-L");
    EXPECT_EQ(s.refreshToken, "refresh-L");
    EXPECT_EQ(utcIsoText(s.refreshExpiresAt), "2025-04-13T09:26:53.589Z");
    EXPECT_EQ(s.storeId, "store-9");
    EXPECT_EQ(s.userId, "user-9");
    // The service sends the device id as the number 31, and the session holds it as the text "31".
    EXPECT_EQ(s.deviceId, "31");

    const auto logins = f.server.requests("/api/store/auth/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].json(), (Json{{"storeId", "store-9"},
                                      {"username", "ali"},
                                      {"password", "secret pass"},
                                      {"deviceCode", "code-1"},
                                      {"installationUuid", installation}}));
    // The login request carries no authorization header, because no session exists before it
    // succeeds.
    EXPECT_EQ(logins[0].header("authorization"), "");
    EXPECT_EQ(logins[0].header("content-type"), "application/json; charset=utf-8");

    ASSERT_TRUE(f.sessions.session());
    EXPECT_EQ(*f.sessions.session(), s);
    // A second service built on the same file, secrets and clock must load an equal session. This
    // proves the session was written to disk and not only kept in memory.
    CloudSessionService reread(f.sessions.file(), f.secrets, f.clock);
    EXPECT_EQ(reread.load(), s);

    // Row 1 of cloud_store holds the link. Its updated_at comes from the fixture clock, so it can
    // be compared exactly.
    const Row link = *f.db().queryRow("SELECT * FROM cloud_store WHERE id = 1");
    EXPECT_EQ(link["store_uuid"].toText(), "store-9");
    EXPECT_EQ(link["user_uuid"].toText(), "user-9");
    EXPECT_EQ(link["user_role"].toText(), "owner");
    EXPECT_EQ(link["updated_at"].toText(), f.clock.utcNow());
    // Not started: no cycle follows on its own.
    EXPECT_TRUE(f.server.requests("/api/sync/pull").empty());
}

// Each case answers login with one defect. Whatever the kind, nothing may reach the in-memory
// session, the session file or the cloud_store row.
TEST(SyncAccount, FailedLoginStoresNothing) {
    struct Case {
        const char* name;
        Reply reply;
        // cloudCode is true when the service itself returned an error code, which is expected as
        // CloudApiException. It is false when the answer was malformed, which is expected as
        // CloudProtocolError.
        bool cloudCode;
    };
    Json noRefresh = loginAnswer();
    noRefresh.erase("refreshToken");
    Json badTime = loginAnswer();
    badTime["refreshExpiresAt"] = "tomorrow";
    Json noDevice = loginAnswer();
    noDevice.erase("device");
    const std::vector<Case> cases = {
        {"wrong password", jsonReply(Json{{"error", "INVALID_CREDENTIALS"}}, 401), true},
        {"no refresh token", jsonReply(noRefresh), false},
        {"refresh expiry not a time", jsonReply(badTime), false},
        {"no device", jsonReply(noDevice), false},
        {"not JSON", Reply{200, "ok", {}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per case, so state left by an earlier case cannot mask a stored session.
        SyncFixture f;
        const Reply reply = c.reply;
        // The reply is captured by value because the handler may outlive this loop iteration's
        // reference to the case.
        f.server.on("POST", "/api/store/auth/login", [reply](const Seen&) { return reply; });
        try {
            f.sync.login("pw-123456", "store-9", "ali");
            ADD_FAILURE() << "login succeeded";
        } catch (const CloudApiException& e) {
            EXPECT_TRUE(c.cloudCode);
            EXPECT_EQ(e.code(), "INVALID_CREDENTIALS");
            // The error text must never echo the password that was sent.
            EXPECT_EQ(std::string(e.what()).find("pw-123456"), std::string::npos);
        } catch (const CloudProtocolError& e) {
            EXPECT_FALSE(c.cloudCode);
            // Malformed answers such as noRefresh still contain "access-L". The protocol error
            // must not repeat that token in its message.
            EXPECT_EQ(std::string(e.what()).find("access-L"), std::string::npos);
        }
        EXPECT_FALSE(f.sessions.session());
        EXPECT_FALSE(std::filesystem::exists(f.sessions.file()));
        EXPECT_TRUE(f.db().scalar("SELECT store_uuid FROM cloud_store").isNull());
    }
}

// Each tuple blanks one field. Whitespace-only text ("  " or "\t") counts as empty, because login
// trims before checking.
TEST(SyncAccount, EmptyFieldsAreRefusedBeforeAnyRequest) {
    SyncFixture f;
    for (const auto& [password, store, user] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"", "s", "u"}, {"p", "  ", "u"}, {"p", "s", "\t"}}) {
        try {
            f.sync.login(password, store, user);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidInputError& e) {
            // Every blank field gives the same fixed message, whichever field it was.
            EXPECT_STREQ(e.what(), "أكمل جميع الحقول");
        }
    }
    // No request reached the server at all, so validation runs before any network call.
    EXPECT_TRUE(f.server.requests().empty());
}

// The server accepts the login, but the secrets store refuses to protect the session
// (failProtect). Login must then throw CloudSessionError and leave cloud_store unlinked, so there
// is never a link row without a stored session.
TEST(SyncAccount, SessionThatCannotBeStoredFailsTheLink) {
    SyncFixture f;
    f.server.on("POST", "/api/store/auth/login", [](const Seen&) { return jsonReply(loginAnswer()); });
    f.secrets.failProtect = true;
    try {
        f.sync.login("pw", "store-9", "ali");
        ADD_FAILURE() << "linked";
    } catch (const CloudSessionError& e) {
        EXPECT_STREQ(e.what(), "تعذر حفظ جلسة السحابة بأمان");
    }
    EXPECT_FALSE(f.sessions.session());
    EXPECT_TRUE(f.db().scalar("SELECT store_uuid FROM cloud_store").isNull());
}

TEST(SyncAccount, LogoutForgetsTheSessionLocally) {
    SyncFixture f;
    f.server.on("POST", "/api/store/auth/login", [](const Seen&) { return jsonReply(loginAnswer()); });
    // acceptEverything lets the later sync calls succeed, so logout is the only thing under test.
    f.acceptEverything();
    f.sync.login("pw", "store-9", "ali");
    f.queueEvents(2);
    std::vector<SyncStatus> seen;
    // The listener is added after login, so only notices from logout are counted.
    f.sync.addStatusListener([&](const SyncStatus& s) { seen.push_back(s); });

    f.sync.logout();
    ASSERT_EQ(seen.size(), 1u);
    // Logout publishes exactly one status, the default SyncStatus.
    EXPECT_EQ(seen[0], SyncStatus{});
    EXPECT_FALSE(f.sessions.session());
    EXPECT_FALSE(std::filesystem::exists(f.sessions.file()));
    const Row link = *f.db().queryRow("SELECT * FROM cloud_store WHERE id = 1");
    EXPECT_TRUE(link["store_uuid"].isNull());
    EXPECT_TRUE(link["user_uuid"].isNull());
    EXPECT_TRUE(link["user_role"].isNull());
    // device_uuid survives logout, so the installation keeps the same identity for the next login.
    EXPECT_FALSE(link["device_uuid"].isNull());
    EXPECT_EQ(f.db().scalar("SELECT COUNT(*) FROM sync_outbox").toInt(), 2);  // they go after the next link
    EXPECT_EQ(f.server.requests().size(), 1u);                                // only the login: nothing sent on logout

    // With no session, syncNow reports notLinked and sends nothing; the request count stays at the
    // single login.
    EXPECT_EQ(f.sync.syncNow().state, CloudSyncState::notLinked);
    EXPECT_EQ(f.server.requests().size(), 1u);
}

// The sync cursor belongs to one store. Logging in again to the same store keeps it, while a
// different store resets it to "0".
TEST(SyncAccount, LinkingToAnotherStoreStartsItsOperationsFromTheBeginning) {
    SyncFixture f;
    Json answer = loginAnswer();
    // answer is captured by reference, so changing storeId before the third login changes what the
    // server replies.
    f.server.on("POST", "/api/store/auth/login", [&](const Seen&) { return jsonReply(answer); });
    f.acceptEverything();
    f.sync.login("pw", "store-9", "ali");
    // The cursor is forced to 500 so that a kept cursor can be told apart from a reset one.
    f.sync._setMetadata(f.db(), "sync_cursor", "500");

    // The same store again keeps its place.
    f.sync.logout();
    f.sync.login("pw", "store-9", "ali");
    EXPECT_EQ(f.metadata("sync_cursor"), "500");

    f.sync.logout();
    answer["storeId"] = "store-10";
    f.sync.login("pw", "store-10", "ali");
    EXPECT_EQ(f.metadata("sync_cursor"), "0");
}

// Account calls reuse the linked session's token. Device ids are percent-encoded into a single
// path segment.
TEST(SyncAccount, AccountRequestsCarryTheTokenAndEncodeTheDevice) {
    SyncFixture f;
    f.link();
    const Json me = {{"store", {{"name", "دكان"}}}, {"subscription", {{"linkedDevices", 2}, {"maxDevices", 3}}}};
    const Json devices = {
        {"items", {{{"id", "d-1"}, {"platform", "windows"}, {"label", ""}, {"last_sync_at", nullptr}}}}};
    f.server.on("GET", "/api/store/me", [&](const Seen&) { return jsonReply(me); });
    f.server.on("GET", "/api/store/devices", [&](const Seen&) { return jsonReply(devices); });
    f.server.on("DELETE", "/api/store/devices/../x y", [](const Seen&) { return Reply{204, "", {}}; });

    EXPECT_EQ(f.sync.accountDetails(), me);
    EXPECT_EQ(f.sync.linkedDevices(), devices);
    f.sync.unlinkDevice("../x y");
    const auto all = f.server.requests();
    ASSERT_EQ(all.size(), 3u);
    // All three requests, the DELETE included, carry the token set up by f.link(), "access-1".
    for (const auto& r : all) EXPECT_EQ(r.header("authorization"), "Bearer access-1");
    EXPECT_EQ(all[2].method, "DELETE");
    // '/' becomes %2F and the space becomes %20, so "../x y" cannot escape into another route.
    EXPECT_EQ(all[2].target, "/api/store/devices/..%2Fx%20y");  // one path segment, whatever the text

    // The devices route now answers 403 with a code. The code string is surfaced unchanged by
    // e.code().
    f.server.on("GET", "/api/store/devices", [](const Seen&) {
        return jsonReply(Json{{"error", "DEVICE_NOT_LINKED"}}, 403);
    });
    try {
        f.sync.linkedDevices();
        ADD_FAILURE() << "no error";
    } catch (const CloudApiException& e) {
        EXPECT_EQ(e.code(), "DEVICE_NOT_LINKED");
    }
}

// Without a session, each account call throws NOT_LINKED before building any request.
TEST(SyncAccount, AccountRequestsWithoutSessionAreNotLinked) {
    SyncFixture f;
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { f.sync.accountDetails(); }, [&] { f.sync.linkedDevices(); }, [&] { f.sync.unlinkDevice("d-1"); }}) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const CloudApiException& e) {
            EXPECT_EQ(e.code(), "NOT_LINKED");
        }
    }
    EXPECT_TRUE(f.server.requests().empty());
}

// The first /me call gets 401 TOKEN_EXPIRED, which starts a refresh. The refresh handler logs out
// before answering. The new tokens must then be dropped, no session file may be written again, and
// /me must not be retried, so only one /me request is seen.
TEST(SyncAccount, RefreshFinishingAfterLogoutDoesNotLinkAgain) {
    SyncFixture f;
    f.link();
    f.server.on("GET", "/api/store/me", [](const Seen&) { return jsonReply(Json{{"error", "TOKEN_EXPIRED"}}, 401); });
    f.server.on("POST", "/api/store/auth/refresh", [&](const Seen&) {
        f.sync.logout();  // the user unlinks while the refresh is on the wire
        return jsonReply(Json{{"accessToken", "access-2"},
                              {"refreshToken", "refresh-2"},
                              {"accessExpiresAt", "2025-03-14T10:26:53Z"},
                              {"refreshExpiresAt", "2026-03-14T09:26:53Z"}});
    });
    try {
        f.sync.accountDetails();
        ADD_FAILURE() << "no error";
    } catch (const CloudApiException& e) {
        EXPECT_EQ(e.code(), "NOT_LINKED");
    }
    EXPECT_FALSE(f.sessions.session());
    EXPECT_FALSE(std::filesystem::exists(f.sessions.file()));
    EXPECT_EQ(f.server.requests("/api/store/me").size(), 1u);
}

// currentStatus reads stored state without running a cycle. Unlinked, it is the default even with
// 2 queued events. Once linked, it counts the outbox and reads last_sync_success, giving pending
// with a count of 2.
TEST(SyncAccount, CurrentStatusBeforeAnyCycleComesFromTheStore) {
    SyncFixture f;
    f.queueEvents(2);
    EXPECT_EQ(f.sync.currentStatus(), SyncStatus{});
    f.link();
    f.sync._setMetadata(f.db(), "last_sync_success", "2025-03-14T08:00:00.000Z");
    const SyncStatus s = f.sync.currentStatus();
    EXPECT_EQ(s.state, CloudSyncState::pending);
    EXPECT_EQ(s.pendingCount, 2);
    ASSERT_TRUE(s.lastSuccessAt);
    EXPECT_EQ(utcIsoText(*s.lastSuccessAt), "2025-03-14T08:00:00.000Z");
    // toJson writes errorCode as null when there is none.
    EXPECT_EQ(toJson(s), (Json{{"state", "pending"},
                               {"pendingCount", 2},
                               {"lastSuccessAt", "2025-03-14T08:00:00.000Z"},
                               {"errorCode", nullptr}}));
}

}  // namespace
}  // namespace tavlo::test
