// The cloud operations of `tavlo-cli exec` and the cloud commands, answered
// in-process against a scripted cloud service. No token ever shows.

#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli_context.h"
#include "cli/exec_dispatcher.h"
#include "core/sync_test_support.h"
#include "support/temp_env.h"

namespace tavlo::test {
namespace {

// Members are built in declaration order. The server comes first so its URL can fill
// TAVLO_CLOUD_URL. APPDATA points into a temporary home so the session file lands there. ctx and
// dispatcher are built only after both variables are set.
struct CloudExec {
    ScriptedServer server;
    TempDir home;
    ScopedEnv url{"TAVLO_CLOUD_URL", server.url()};
    ScopedEnv appData{"APPDATA", (home.path() / "appdata").string()};
    TempDir dir;
    cli::CliContext ctx{StoreLocation::exactly(dir.path())};
    cli::ExecDispatcher dispatcher{ctx};
    std::vector<std::string> lines;  // every answer given

    CloudExec() {
        cli::registerAllOperations(dispatcher);
        server.on("POST", "/api/store/auth/login", [](const Seen& s) {
            // Only the password "right" logs in; anything else gets 401 INVALID_CREDENTIALS.
            if (s.json()["password"] != "right") return jsonReply(Json{{"error", "INVALID_CREDENTIALS"}}, 401);
            return jsonReply(Json{{"accessToken", "TOKEN-A-123"},
                                  {"refreshToken", "TOKEN-R-456"},
                                  {"accessExpiresAt", "2030-01-01T00:00:00Z"},
                                  {"refreshExpiresAt", "2030-02-01T00:00:00Z"},
                                  {"storeId", "s-1"},
                                  {"user", {{"id", "u-1"}, {"role", "owner"}}},
                                  {"device", {{"id", "d-1"}}}});
        });
        server.on("POST", "/api/sync/push", [](const Seen&) { return jsonReply(Json{{"results", Json::array()}}); });
        // This pull answer has no items, yet the cycle still ends synced.
        server.on("GET", "/api/sync/pull", [](const Seen&) { return jsonReply(Json{{"nextCursor", 4}}); });
        server.on("POST", "/api/sync/ack", [](const Seen&) { return jsonReply(Json::object()); });
        server.on("GET", "/api/store/me", [](const Seen&) { return jsonReply(Json{{"store", {{"name", "دكان"}}}}); });
        server.on("GET", "/api/store/devices", [](const Seen&) {
            return jsonReply(Json{{"items", {{{"id", "d-1"}, {"platform", "windows"}}, {{"id", "d-2"}}}}});
        });
        server.on("DELETE", "/api/store/devices/d-2", [](const Seen&) { return Reply{204, "", {}}; });
    }

    // Wraps op and args into one compact JSON line, keeps the raw answer for the token scan at the
    // end, and returns it parsed.
    Json run(const std::string& op, const Json& args = Json::object()) {
        const std::string line = dispatcher.answer(compactJson(Json{{"op", op}, {"args", args}}));
        lines.push_back(line);
        return Json::parse(line);
    }
};

TEST(CloudExec, LinkSyncListUnlinkAndLogout) {
    CloudExec e;
    Json out = e.run("syncStatus");
    EXPECT_EQ(out["result"]["state"], "notLinked");

    out = e.run("cloudLogin", {{"storeId", "s-1"}, {"username", "ali"}, {"password", "wrong"}});
    EXPECT_EQ(out["ok"], false);
    // Failures are reported as the exception kind plus the service code as the message.
    EXPECT_EQ(out["error"], (Json{{"kind", "CloudApiException"}, {"message", "INVALID_CREDENTIALS"}}));
    out = e.run("cloudLogin", {{"storeId", "s-1"}, {"username", "ali"}, {"password", ""}});
    EXPECT_EQ(out["error"]["kind"], "InvalidInputError");

    out = e.run("cloudLogin", {{"storeId", "s-1"}, {"username", "ali"}, {"password", "right"}});
    ASSERT_EQ(out["ok"], true) << out.dump();
    // The login result holds identities and expiries but no token. The expiries are rewritten in
    // millisecond form.
    EXPECT_EQ(out["result"], (Json{{"storeId", "s-1"},
                                   {"userId", "u-1"},
                                   {"deviceId", "d-1"},
                                   {"accessExpiresAt", "2030-01-01T00:00:00.000Z"},
                                   {"refreshExpiresAt", "2030-02-01T00:00:00.000Z"}}));
    EXPECT_TRUE(std::filesystem::exists(e.home.path() / "appdata" / "Korvel" / "cloud.session"));

    out = e.run("syncNow");
    EXPECT_EQ(out["result"]["state"], "synced");
    EXPECT_EQ(out["result"]["pendingCount"], 0);
    EXPECT_EQ(e.run("syncStatus")["result"]["state"], "synced");
    EXPECT_EQ(e.run("accountDetails")["result"]["store"]["name"], "دكان");
    EXPECT_EQ(e.run("linkedDevices")["result"]["items"].size(), 2u);
    EXPECT_EQ(e.run("unlinkDevice", {{"deviceId", "d-2"}})["ok"], true);
    // unlinkDevice without deviceId is refused, so only one DELETE for d-2 reaches the server.
    EXPECT_EQ(e.run("unlinkDevice", Json::object())["ok"], false);  // deviceId is required
    EXPECT_EQ(e.server.requests("/api/store/devices/d-2").size(), 1u);

    EXPECT_EQ(e.run("cloudLogout")["result"], nullptr);
    EXPECT_EQ(e.run("syncStatus")["result"]["state"], "notLinked");
    out = e.run("linkedDevices");
    EXPECT_EQ(out["error"], (Json{{"kind", "CloudApiException"}, {"message", "NOT_LINKED"}}));

    // Every answer given is scanned for the token prefix and for the password.
    for (const auto& line : e.lines) {
        EXPECT_EQ(line.find("TOKEN-"), std::string::npos) << line;
        EXPECT_EQ(line.find("right"), std::string::npos) << line;
    }
}

// A new CliContext on the same directory loads the session from disk, so its pull carries the
// token stored by the earlier run.
TEST(CloudExec, SessionOfAnEarlierRunIsLoaded) {
    CloudExec e;
    e.run("cloudLogin", {{"storeId", "s-1"}, {"username", "ali"}, {"password", "right"}});
    cli::CliContext later{StoreLocation::exactly(e.dir.path())};
    EXPECT_EQ(toJson(later.cloud().sync.syncNow())["state"], "synced");
    EXPECT_EQ(e.server.requests("/api/sync/pull").back().header("authorization"), "Bearer TOKEN-A-123");
}

TEST(CloudExec, CommandsPrintOneObjectAndReadThePasswordFromInput) {
    CloudExec e;
    // Runs one cloud command with its own streams. Neither output nor error text may contain a
    // token.
    const auto command = [&](const std::string& name, std::vector<std::string> operands, const std::string& input) {
        std::istringstream in(input);
        std::ostringstream out, err;
        const int status = cli::runCloudCommand(e.ctx, name, operands, in, out, err);
        EXPECT_EQ((out.str() + err.str()).find("TOKEN-"), std::string::npos);
        return std::make_tuple(status, out.str(), err.str());
    };
    auto [status, out, err] = command("cloud-login", {"s-1", "ali"}, "wrong\n");
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("INVALID_CREDENTIALS"), std::string::npos);
    // The password comes from input, with its "\r\n" ending stripped to "right". Status is 1 on
    // failure, 0 on success, and 2 when an extra operand is given.
    std::tie(status, out, err) = command("cloud-login", {"s-1", "ali"}, "right\r\n");
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(Json::parse(out)["deviceId"], "d-1");
    std::tie(status, out, err) = command("sync-now", {}, "");
    EXPECT_EQ(Json::parse(out)["state"], "synced");
    std::tie(status, out, err) = command("cloud-devices", {}, "");
    EXPECT_EQ(Json::parse(out)["items"][1]["id"], "d-2");
    std::tie(status, out, err) = command("sync-status", {"extra"}, "");
    EXPECT_EQ(status, 2);
    std::tie(status, out, err) = command("cloud-logout", {}, "");
    EXPECT_EQ(Json::parse(out)["state"], "notLinked");
}

TEST(CloudExec, RefusedAddressIsReportedOnlyByCloudOperations) {
    CloudExec e;
    // A plain http address is refused. syncStatus fails with a message naming TAVLO_CLOUD_URL,
    // while the non-cloud operation "categories" still succeeds.
    ScopedEnv plain{"TAVLO_CLOUD_URL", "http://cloud.example.org"};
    const Json out = e.run("syncStatus");
    EXPECT_EQ(out["ok"], false);
    EXPECT_NE(out["error"]["message"].get<std::string>().find("TAVLO_CLOUD_URL"), std::string::npos);
    EXPECT_EQ(e.run("categories")["ok"], true);
}

}  // namespace
}  // namespace tavlo::test
