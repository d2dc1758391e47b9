// Users, sign-in and remembered sessions.

#include <gtest/gtest.h>

#include <functional>

#include "auth/auth_service.h"
#include "support/store_fixture.h"
#include "support/store_inspect.h"
#include "util/errors.h"

namespace tavlo::test {
namespace {

// Each test builds its own fixture, so every case starts from a fresh store and clock. The base
// StoreFixture is constructed before this member, which is why the AuthService can take its store
// and clock here.
struct Auth : StoreFixture {
    AuthService auth{store, clock};

    // Creates an administrator holding every permission key, with PIN "1234" unless one is given.
    // The display name is a fixed prefix plus the user name, so each user name gives a distinct
    // display name.
    std::int64_t admin(const std::string& name = "admin", const std::string& pin = "1234") {
        return auth.createUser(name, "المدير " + name, pin, "admin", allPermissions());
    }
    // Cashiers always get PIN "5555", and only the "returns" key unless a list is given. Later
    // tests depend on both, such as signing in with "5555" and the old permissions_json of
    // ["returns"] in the update audit.
    std::int64_t cashier(const std::string& name, const std::vector<std::string>& permissions = {"returns"}) {
        return auth.createUser(name, "كاشير " + name, "5555", "cashier", permissions);
    }
    // Reads the raw table row, pin_hash included. The service's own listing omits that column, so
    // tests that inspect the stored hash must come through here.
    Row userRow(std::int64_t id) { return *db().queryRow("SELECT * FROM users WHERE id = ?", {id}); }
    // Entries come ordered by id, so back() is the most recent audit row.
    Rows audit() { return db().query("SELECT * FROM audit_log ORDER BY id"); }
    // Keeps the current user name and display name but always passes an empty permission list, so
    // every call through this helper also clears the user's permissions. A nullopt PIN leaves the
    // stored hash untouched.
    void update(std::int64_t id, const std::string& role, bool active, std::optional<std::string> pin = std::nullopt) {
        const Row r = userRow(id);
        auth.updateUser(id, r["username"].text(), r["display_name"].text(), pin, role, {}, active);
    }
};

// Only exceptions of type E are caught and their message compared exactly. A different exception
// type escapes and fails the test, and no exception at all records a failure.
template <typename E>
void expectRefused(const std::function<void()>& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no error, expected " << message;
    } catch (const E& e) {
        EXPECT_EQ(e.what(), message);
    }
}

// Surrounding whitespace is trimmed from both names. Duplicate permission keys are dropped in
// first-seen order, so returns, reports, returns is stored as ["returns","reports"]. created_at
// takes the fixed clock time while updated_at stays null. Creating a user writes no audit entry.
TEST(Users, CreateStoresTrimmedNamesArrayAndHashWithoutAudit) {
    Auth f;
    const auto id = f.auth.createUser("  sara ", " سارة ", "2580", "cashier", {"returns", "reports", "returns"});
    const Row r = f.userRow(id);
    EXPECT_EQ(r["username"].text(), "sara");
    EXPECT_EQ(r["display_name"].text(), "سارة");
    EXPECT_EQ(r["role"].text(), "cashier");
    EXPECT_EQ(r["permissions_json"].text(), R"(["returns","reports"])");
    EXPECT_EQ(r["active"].toInt(), 1);
    EXPECT_EQ(r["created_at"].text(), localIsoText(fixedTime()));
    EXPECT_TRUE(r["updated_at"].isNull());
    EXPECT_EQ(r["pin_hash"].text().size(), 76u);
    EXPECT_TRUE(AuthService::_verifyPin("2580", r["pin_hash"].text()));
    EXPECT_TRUE(f.audit().empty());
}

// Every incomplete case is refused with the same message. The Arabic-Indic case is six UTF-8 bytes
// yet still refused, so the minimum PIN length is not checked as a plain byte count of at least
// four.
TEST(Users, CreateRefusesIncompleteDataAndWritesNothing) {
    struct Case {
        const char* what;
        std::string username, displayName, pin, role;
    };
    const Case cases[] = {
        {"blank user name", "   ", "سارة", "1234", "cashier"},
        {"blank display name", "sara", " \t", "1234", "cashier"},
        {"three-digit PIN", "sara", "سارة", "123", "cashier"},
        {"three Arabic-Indic digits (six bytes)", "sara", "سارة", "١٢٣", "cashier"},
        {"empty PIN", "sara", "سارة", "", "cashier"},
        {"unknown role", "sara", "سارة", "1234", "owner"},
    };
    // A fresh fixture per case, with a full content dump taken before the call, proves that a
    // refusal writes nothing at all.
    for (const auto& c : cases) {
        Auth f;
        const auto before = contentDump(f.db());
        expectRefused<InvalidInputError>(
            [&] { f.auth.createUser(c.username, c.displayName, c.pin, c.role, {}); }, "بيانات المستخدم غير مكتملة");
        EXPECT_EQ(contentDump(f.db()), before) << c.what;
    }
}

// " admin" is trimmed to "admin" before insertion. The clash is then caught by the database's
// uniqueness rule, so it surfaces as a DatabaseError rather than an InvalidInputError, and the
// user count stays at one.
TEST(Users, ATakenUserNameFailsOnTheDatabase) {
    Auth f;
    f.admin("admin");
    EXPECT_THROW(f.auth.createUser(" admin", "آخر", "9999", "cashier", {}), DatabaseError);
    EXPECT_EQ(f.db().scalar("SELECT COUNT(*) FROM users").toInt(), 1);
}

// Listing sorts by display name, where أحمد sorts before بسام and جميل sorts last. That puts a
// first and b second among the active users, and c last in the full list.
TEST(Users, ListedByDisplayNameWithoutPinHash) {
    Auth f;
    EXPECT_FALSE(f.auth.hasUsers());
    const auto b = f.auth.createUser("b", "بسام", "1111", "admin", {});
    const auto a = f.auth.createUser("a", "أحمد", "1111", "cashier", {});
    const auto c = f.auth.createUser("c", "جميل", "1111", "cashier", {});
    f.update(c, "cashier", false);
    EXPECT_TRUE(f.auth.hasUsers());

    const Rows active = f.auth.users();
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0]["id"].toInt(), a);
    EXPECT_EQ(active[1]["id"].toInt(), b);
    // The listing leaves pin_hash out of each row but keeps permissions_json.
    EXPECT_FALSE(active[0].has("pin_hash"));
    EXPECT_TRUE(active[0].has("permissions_json"));

    const Rows all = f.auth.users(false);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2]["id"].toInt(), c);
    EXPECT_EQ(all[2]["active"].toInt(), 0);

    // Only inactive users left: the first-administrator screen comes back.
    f.db().exec("UPDATE users SET active = 0");
    // hasUsers counts only active users, so switching everyone off returns false even though rows
    // remain.
    EXPECT_FALSE(f.auth.hasUsers());
}

// The audit row records the signed-in user (boss), not the edited one. The clock is advanced five
// seconds so that updated_at and the audit time can be told apart from created_at.
TEST(Users, UpdateWritesFieldsAndAuditsWithoutThePinHash) {
    Auth f;
    const auto boss = f.admin("boss");
    const auto id = f.cashier("sara");
    ASSERT_TRUE(f.auth.login("boss", "1234"));
    const Row before = f.userRow(id);
    f.clock.advance(std::chrono::seconds(5));
    const std::string now = f.clock.localNow();

    f.auth.updateUser(id, " sara2 ", " سارة ", std::nullopt, "cashier", {"reports", "report_sales"}, false);

    const Row after = f.userRow(id);
    EXPECT_EQ(after["username"].text(), "sara2");
    EXPECT_EQ(after["display_name"].text(), "سارة");
    EXPECT_EQ(after["permissions_json"].text(), R"(["reports","report_sales"])");
    EXPECT_EQ(after["active"].toInt(), 0);
    EXPECT_EQ(after["updated_at"].text(), now);
    EXPECT_EQ(after["pin_hash"], before["pin_hash"]);  // no PIN given: the old one stays

    const Row a = f.audit().back();
    EXPECT_EQ(a["user_id"].toInt(), boss);
    EXPECT_EQ(a["action"].text(), "edit_user");
    EXPECT_EQ(a["entity_type"].text(), "user");
    EXPECT_EQ(a["entity_id"].toInt(), id);
    EXPECT_EQ(a["reference"].text(), "sara2");
    EXPECT_EQ(a["created_at"].text(), now);
    // old_values holds the prior row as JSON without pin_hash. new_values holds exactly the
    // written fields in a fixed key order, with permissions_json nested as a JSON string.
    const Json oldValues = Json::parse(a["old_values"].text());
    EXPECT_EQ(oldValues["username"], "sara");
    EXPECT_EQ(oldValues["permissions_json"], R"(["returns"])");
    EXPECT_EQ(oldValues["active"], 1);
    EXPECT_FALSE(oldValues.contains("pin_hash"));
    EXPECT_EQ(a["new_values"].text(),
              R"({"username":"sara2","display_name":"سارة","role":"cashier","permissions_json":"[\"reports\",\"report_sales\"]","active":0,"updated_at":")" +
                  now + R"("})");
    // Beyond the missing key, the old hash text must not appear anywhere in the audit's old
    // values.
    EXPECT_EQ(a["old_values"].text().find(before["pin_hash"].text()), std::string::npos);
}

// An empty PIN string is treated like nullopt and keeps the hash. "12" is refused with the
// minimum-length message and writes nothing. Setting "5555" again stores a fresh salt, so the text
// differs but still verifies.
TEST(Users, UpdatePinRulesEmptyKeepsShortRefusesOtherwiseNewSalt) {
    Auth f;
    f.admin();
    const auto id = f.cashier("sara");
    const std::string original = f.userRow(id)["pin_hash"].text();

    f.update(id, "cashier", true, std::string());
    EXPECT_EQ(f.userRow(id)["pin_hash"].text(), original);

    const auto before = contentDump(f.db());
    expectRefused<InvalidInputError>([&] { f.update(id, "cashier", true, std::string("12")); },
                                     "PIN يجب أن يتكون من 4 أرقام على الأقل");
    EXPECT_EQ(contentDump(f.db()), before);

    f.update(id, "cashier", true, std::string("5555"));  // the same PIN gets a new salt
    const std::string renewed = f.userRow(id)["pin_hash"].text();
    EXPECT_NE(renewed, original);
    EXPECT_TRUE(AuthService::_verifyPin("5555", renewed));
    // A PIN that is not sara's fails, and the re-hashed "5555" still signs in.
    EXPECT_FALSE(f.auth.login("sara", "1234"));
    EXPECT_TRUE(f.auth.login("sara", "5555"));
}

TEST(Users, UpdateRefusalsLeaveEverythingAsItWas) {
    Auth f;
    const auto boss = f.admin("boss");
    const auto sara = f.cashier("sara");
    ASSERT_TRUE(f.auth.login("boss", "1234"));
    const auto before = contentDump(f.db());

    expectRefused<InvalidInputError>(
        [&] { f.auth.updateUser(sara, " ", "سارة", std::nullopt, "cashier", {}, true); }, "بيانات المستخدم غير مكتملة");
    expectRefused<InvalidInputError>(
        [&] { f.auth.updateUser(sara, "sara", "", std::nullopt, "cashier", {}, true); }, "بيانات المستخدم غير مكتملة");
    // Deactivating the user who is signed in is refused as a state error, before any write.
    expectRefused<InvalidStateError>([&] { f.update(boss, "admin", false); }, "لا يمكنك تعطيل المستخدم الحالي");
    expectRefused<InvalidStateError>(
        [&] { f.auth.updateUser(999, "ghost", "شبح", std::nullopt, "cashier", {}, true); }, "المستخدم غير موجود");
    // A missing user is reported before a too-short PIN.
    expectRefused<InvalidStateError>(
        [&] { f.auth.updateUser(999, "ghost", "شبح", std::string("1"), "cashier", {}, true); }, "المستخدم غير موجود");
    EXPECT_EQ(contentDump(f.db()), before);
}

// Any change that would leave no active administrator is refused. An active cashier does not count
// toward that total. Keeping the only admin's role and active flag passes, as does demoting or
// deactivating one of two admins.
TEST(Users, TheLastActiveAdministratorStays) {
    struct Case {
        const char* what;
        int admins;           // active admins before the change
        const char* newRole;  // for the first admin
        bool active;
        bool refused;
    };
    const Case cases[] = {
        {"demote the only admin", 1, "cashier", true, true},
        {"deactivate the only admin", 1, "admin", false, true},
        {"rename the only admin", 1, "admin", true, false},
        {"demote one of two admins", 2, "cashier", true, false},
        {"deactivate one of two admins", 2, "admin", false, false},
    };
    for (const auto& c : cases) {
        Auth f;
        const auto first = f.admin("a1");
        if (c.admins == 2) f.admin("a2");
        f.cashier("c1");  // an active cashier does not count
        const auto before = contentDump(f.db());
        if (c.refused) {
            // f.update also clears permissions, but refusal depends only on role and active state,
            // as the accepted rename case shows.
            expectRefused<InvalidStateError>([&] { f.update(first, c.newRole, c.active); },
                                             "يجب الإبقاء على مدير فعال واحد على الأقل");
            EXPECT_EQ(contentDump(f.db()), before) << c.what;
        } else {
            EXPECT_NO_THROW(f.update(first, c.newRole, c.active)) << c.what;
            EXPECT_EQ(f.userRow(first)["role"].text(), c.newRole) << c.what;
        }
    }
}

// Only a user who is currently an active administrator is guarded. old is already inactive, so
// demoting it removes no active admin, even though none remain.
TEST(Users, AnInactiveAdministratorCanBeEditedEvenWithNoActiveAdministrator) {
    Auth f;
    const auto old = f.admin("old");
    f.admin("other");
    // This deactivation is allowed because "other" is still an active admin at this point.
    f.update(old, "admin", false);
    // The other admin is switched off by hand: no active admin is left.
    f.db().exec("UPDATE users SET active = 0 WHERE username = 'other'");
    // Editing the inactive one takes no active administrator away.
    EXPECT_NO_THROW(f.update(old, "cashier", false));
    EXPECT_EQ(f.userRow(old)["role"].text(), "cashier");
}

TEST(Login, SignsInRemembersAndAudits) {
    Auth f;
    const auto id = f.cashier("sara", {"returns", "treasury"});
    // The user name is trimmed before lookup, so "  sara " signs in as sara. Permissions come back
    // as a list in stored order.
    const auto user = f.auth.login("  sara ", "5555");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->id, id);
    EXPECT_EQ(user->username, "sara");
    EXPECT_EQ(user->role, "cashier");
    EXPECT_EQ(user->permissions, (std::vector<std::string>{"returns", "treasury"}));
    ASSERT_TRUE(f.auth.currentUser());
    EXPECT_EQ(f.auth.currentUser()->id, id);
    // The signed-in id is remembered as the text of a setting, which restoreSession reads on the
    // next start.
    EXPECT_EQ(f.store.setting("logged_in_user_id"), std::to_string(id));

    const Row a = f.audit().back();
    EXPECT_EQ(a["user_id"].toInt(), id);
    EXPECT_EQ(a["action"].text(), "login");
    EXPECT_EQ(a["entity_type"].text(), "user");
    EXPECT_EQ(a["entity_id"].toInt(), id);
    EXPECT_EQ(a["reference"].text(), "sara");
    // A login audit entry carries no old or new values, and is stamped with the fixed clock time.
    EXPECT_TRUE(a["old_values"].isNull());
    EXPECT_TRUE(a["new_values"].isNull());
    EXPECT_EQ(a["created_at"].text(), localIsoText(fixedTime()));
    // The remembered id is a plain setting: nothing goes to the cloud.
    EXPECT_EQ(f.db().scalar("SELECT COUNT(*) FROM sync_outbox").toInt(), 0);
}

// Every case answers nullopt: a wrong PIN, "Sara" (so the name match is case-sensitive), an
// unknown name, an inactive user, and empty input. The unchanged dump shows that failed attempts
// write no audit row or setting.
TEST(Login, WrongNameOrPinAnswersNoneAndChangesNothing) {
    Auth f;
    f.cashier("sara");
    const auto off = f.cashier("off");
    f.update(off, "cashier", false);
    const auto before = contentDump(f.db());
    struct Case {
        const char* username;
        const char* pin;
    };
    for (const auto& c : {Case{"sara", "5556"}, Case{"Sara", "5555"}, Case{"nobody", "5555"}, Case{"off", "5555"},
                          Case{"", ""}, Case{"sara", ""}}) {
        EXPECT_FALSE(f.auth.login(c.username, c.pin)) << c.username << " " << c.pin;
    }
    EXPECT_FALSE(f.auth.currentUser());
    EXPECT_EQ(contentDump(f.db()), before);
}

TEST(Sessions, LogoutForgetsTheUserAndRaisesTheCounter) {
    Auth f;
    f.cashier("sara");
    std::vector<std::int64_t> told;
    // The listener receives the counter value after each logout. The returned handle is what
    // removeSessionListener needs.
    const int handle = f.auth.addSessionListener([&](std::int64_t n) { told.push_back(n); });
    ASSERT_TRUE(f.auth.login("sara", "5555"));
    // Signing in leaves the counter at zero. Only logout raises it.
    EXPECT_EQ(f.auth.sessionCounter(), 0);
    f.auth.logout();
    EXPECT_FALSE(f.auth.currentUser());
    EXPECT_EQ(f.auth.sessionCounter(), 1);
    EXPECT_EQ(f.store.setting("logged_in_user_id"), "");
    // After removal the second logout still raises the counter to 2, but told keeps only the value
    // 1.
    f.auth.removeSessionListener(handle);
    f.auth.logout();
    EXPECT_EQ(f.auth.sessionCounter(), 2);
    EXPECT_EQ(told, (std::vector<std::int64_t>{1}));

    // The next start finds nobody to restore.
    AuthService nextRun(f.store, f.clock);
    EXPECT_FALSE(nextRun.restoreSession());
    EXPECT_FALSE(nextRun.currentUser());
}

// A remembered id is restored only when it is exactly the number of an active user. Text that does
// not parse, including a number with trailing text, fails but is left in place. A parsed id whose
// user is inactive or missing fails and has its setting row deleted.
TEST(Sessions, RestoreFollowsTheRememberedSetting) {
    struct Case {
        const char* what;
        std::string stored;  // "" = no row; "{id}" = the active user; "{off}" = the inactive user
        bool restored;
        bool settingKept;
    };
    const Case cases[] = {
        {"no row", "", false, false},
        {"not a number", "abc", false, true},
        {"number with trailing text", "{id}x", false, true},
        {"the active user", "{id}", true, true},
        {"an inactive user", "{off}", false, false},
        {"a user that does not exist", "777", false, false},
    };
    for (const auto& c : cases) {
        Auth f;
        const auto id = f.cashier("sara");
        const auto off = f.cashier("off");
        f.update(off, "cashier", false);
        std::string value = c.stored;
        // The placeholders become real ids before the insert. If sara has id 1, "{id}x" becomes
        // "1x".
        if (const auto p = value.find("{id}"); p != std::string::npos) value.replace(p, 4, std::to_string(id));
        if (const auto p = value.find("{off}"); p != std::string::npos) value.replace(p, 5, std::to_string(off));
        // An empty stored value means no row is inserted, which is the no-row case.
        if (!value.empty())
            f.db().execute("INSERT INTO settings(key, value) VALUES ('logged_in_user_id', ?)", {value});

        AuthService run(f.store, f.clock);
        const auto user = run.restoreSession();
        EXPECT_EQ(user.has_value(), c.restored) << c.what;
        EXPECT_EQ(run.currentUser().has_value(), c.restored) << c.what;
        if (user) {
            EXPECT_EQ(user->id, id) << c.what;
        }
        const bool kept = f.db().scalar("SELECT COUNT(*) FROM settings WHERE key = 'logged_in_user_id'").toInt() == 1;
        EXPECT_EQ(kept, c.settingKept) << c.what;
    }
}

// Editing the signed-in user updates currentUser at once. The list is replaced, not merged, so
// "returns" is gone afterwards.
TEST(Sessions, ASignedInUserSeesTheirOwnChangesAtOnce) {
    Auth f;
    f.admin("boss");
    const auto sara = f.cashier("sara", {"returns"});
    ASSERT_TRUE(f.auth.login("sara", "5555"));
    EXPECT_FALSE(f.auth.currentUser()->can("reports"));
    f.auth.updateUser(sara, "sara", "سارة", std::nullopt, "cashier", {"reports"}, true);
    EXPECT_TRUE(f.auth.currentUser()->can("reports"));
    EXPECT_FALSE(f.auth.currentUser()->can("returns"));
}

// Permissions are read only from a JSON array. Anything else, including the column default "{}",
// yields an empty list. Non-string elements are turned into text (5 gives "5", null gives "null"),
// and repeats are dropped in first-seen order.
TEST(AppUsers, PermissionsComeFromAJsonArrayOnly) {
    struct Case {
        const char* stored;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {R"(["returns","reports"])", {"returns", "reports"}},
        {"{}", {}},  // the column default
        {"not json", {}},
        {R"("returns")", {}},
        {"", {}},
        {R"(["a",5,"a",null])", {"a", "5", "null"}},
    };
    // Row takes a shared column list and positional values, so the values below line up with id,
    // username, role, permissions_json.
    const auto columns = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"id", "username", "role", "permissions_json"});
    for (const auto& c : cases) {
        const AppUser u = AuthService::_userFromRow(Row(columns, {7, "sara", "cashier", c.stored}));
        EXPECT_EQ(u.id, 7);
        EXPECT_EQ(u.permissions, c.expected) << c.stored;
    }
}

// An admin passes every check, even for a key that is not in allPermissions. A cashier passes only
// the keys it holds. permissionLabel falls back to the key itself for an unknown key.
TEST(AppUsers, AdministratorsPassEveryCheckCashiersOnlyTheirKeys) {
    const AppUser admin{1, "boss", "admin", {}};
    const AppUser cashier{2, "sara", "cashier", {"returns", "view_cost"}};
    for (const auto& key : allPermissions()) {
        EXPECT_TRUE(admin.can(key)) << key;
        EXPECT_EQ(cashier.can(key), key == "returns" || key == "view_cost") << key;
    }
    EXPECT_TRUE(admin.can("a key that does not exist"));
    EXPECT_EQ(allPermissions().size(), 14u);
    EXPECT_EQ(permissionLabel("treasury"), "الوصول إلى الخزينة");
    EXPECT_EQ(permissionLabel("future_key"), "future_key");
}

// Once a user holds any section key, only those sections open, even alongside "reports". "reports"
// alone opens all four. A section key works without "reports". Admins open everything, and no
// signed-in user opens nothing.
TEST(AppUsers, ReportSectionsFollowTheSectionKeysOrTheOlderReportsKey) {
    using Keys = std::vector<std::string>;
    const char* sections[] = {"report_sales", "report_profit", "report_inventory", "report_debts"};
    struct Case {
        const char* what;
        std::string role;
        Keys keys;
        std::vector<bool> opens;  // per section, in the order above
    };
    const Case cases[] = {
        {"reports and report_sales", "cashier", {"reports", "report_sales"}, {true, false, false, false}},
        {"reports alone", "cashier", {"reports"}, {true, true, true, true}},
        {"a section key without reports", "cashier", {"report_inventory"}, {false, false, true, false}},
        {"neither", "cashier", {"returns"}, {false, false, false, false}},
        {"administrator with an empty set", "admin", {}, {true, true, true, true}},
    };
    for (const auto& c : cases) {
        const std::optional<AppUser> user = AppUser{1, "u", c.role, c.keys};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(canOpenReportSection(user, sections[i]), c.opens[i]) << c.what << " " << sections[i];
    }
    EXPECT_FALSE(canOpenReportSection(std::nullopt, "report_sales"));
}

}  // namespace
}  // namespace tavlo::test
