// Users and sessions through `tavlo-cli exec`, answered in-process.

#include <gtest/gtest.h>

#include "support/exec_harness.h"
#include "support/temp_env.h"

namespace tavlo::test {
namespace {

using Exec = ExecHarness;

TEST(AuthExec, UsersAreCreatedListedWithoutHashesAndSignedIn) {
    Exec e;
    // A fresh harness starts with no users.
    EXPECT_EQ(e.ok("hasUsers"), false);
    // createUser answers with the new id, and the first user gets 1.
    const Json id = e.ok("createUser", {{"username", "admin"}, {"displayName", "المدير"}, {"pin", "1234"},
                                        {"role", "admin"}, {"permissions", allPermissions()}});
    EXPECT_EQ(id, 1);
    e.ok("createUser", {{"username", "sara"}, {"displayName", "سارة"}, {"pin", "5555"}, {"role", "cashier"},
                        {"permissions", {"returns"}}});
    EXPECT_EQ(e.ok("hasUsers"), true);

    const Json users = e.ok("users");
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0]["display_name"], "المدير");
    for (const auto& u : users) EXPECT_FALSE(u.contains("pin_hash")) << u.dump();
    // Permissions are stored as JSON text and listed in that form.
    EXPECT_EQ(users[1]["permissions_json"], R"(["returns"])");

    // A wrong PIN answers null rather than an error.
    EXPECT_EQ(e.ok("login", {{"username", "sara"}, {"pin", "0000"}}), nullptr);
    // A successful login answers id, username, role and the permissions as an array, with no PIN
    // or hash.
    EXPECT_EQ(compactJson(e.ok("login", {{"username", "sara"}, {"pin", "5555"}})),
              R"({"id":2,"username":"sara","role":"cashier","permissions":["returns"]})");

    // The signed-in user of this run is the one the audit row names.
    e.ok("updateUser", {{"id", 1}, {"username", "admin"}, {"displayName", "المدير العام"}, {"role", "admin"},
                        {"permissions", Json::array()}, {"active", true}});
    // The sign-in as sara is the latest, so the edit of user 1 is logged under user 2.
    EXPECT_EQ(e.ctx.db.database().scalar("SELECT user_id FROM audit_log WHERE action = 'edit_user'").toInt(), 2);
    // Deactivating oneself is refused.
    const Json self = e.run("updateUser", {{"id", 2}, {"username", "sara"}, {"displayName", "سارة"}, {"pin", ""},
                                           {"role", "cashier"}, {"permissions", Json::array()}, {"active", false}});
    EXPECT_EQ(self["error"]["kind"], "InvalidStateError");
    EXPECT_EQ(self["error"]["message"], "لا يمكنك تعطيل المستخدم الحالي");

    // logout answers null, and after it no session is restored.
    EXPECT_EQ(e.ok("logout"), nullptr);
    EXPECT_EQ(e.ok("restoreSession"), nullptr);
    e.ok("login", {{"username", "admin"}, {"pin", "1234"}});
    // Signing in again makes restoreSession return that user.
    EXPECT_EQ(e.ok("restoreSession")["username"], "admin");
}

TEST(AuthExec, BadInputIsAClearErrorAndWritesNothing) {
    Exec e;
    struct Case {
        const char* op;
        Json args;
        const char* kind;
    };
    // A PIN that is too short gives InvalidInputError; wrong JSON types for permissions, pin or
    // active give a plain Error; updating id 5, which does not exist, gives InvalidStateError; a
    // login without a pin gives Error.
    const Case cases[] = {
        {"createUser", {{"username", "x"}, {"displayName", "x"}, {"pin", "12"}, {"role", "cashier"}, {"permissions", Json::array()}},
         "InvalidInputError"},
        {"createUser", {{"username", "x"}, {"displayName", "x"}, {"pin", "1234"}, {"role", "cashier"}, {"permissions", "returns"}},
         "Error"},
        {"createUser", {{"username", "x"}, {"displayName", "x"}, {"pin", "1234"}, {"role", "cashier"}, {"permissions", {1, 2}}},
         "Error"},
        {"createUser", {{"username", "x"}, {"displayName", "x"}, {"pin", 1234}, {"role", "cashier"}, {"permissions", Json::array()}},
         "Error"},
        {"updateUser", {{"id", 5}, {"username", "x"}, {"displayName", "x"}, {"role", "cashier"}, {"permissions", Json::array()},
                        {"active", true}},
         "InvalidStateError"},
        {"updateUser", {{"id", 5}, {"username", "x"}, {"displayName", "x"}, {"role", "cashier"}, {"permissions", Json::array()},
                        {"active", 1}},
         "Error"},
        {"login", {{"username", "x"}}, "Error"},
    };
    for (const auto& c : cases) {
        // run returns the error object instead of failing the test, so each case's kind can be
        // checked.
        const Json out = e.run(c.op, c.args);
        EXPECT_EQ(out["ok"], false) << c.args.dump();
        EXPECT_EQ(out["error"]["kind"], c.kind) << c.args.dump();
    }
    // None of the refused calls added a user.
    EXPECT_EQ(e.ctx.db.database().scalar("SELECT COUNT(*) FROM users").toInt(), 0);
}

}  // namespace
}  // namespace tavlo::test
