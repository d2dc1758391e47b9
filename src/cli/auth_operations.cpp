// exec operations over users, PINs and the signed-in session. The signed-in
// user lives for the run of tavlo-cli: login or restoreSession first, then
// the operations that record who acted.

#include "cli/cli_context.h"
#include "cli/exec_dispatcher.h"

namespace tavlo::cli {

namespace {

// Reads the permissions argument as a list of permission keys. A value that is not an array, or
// any element that is not a string, fails the whole request with ArgumentError, so a partly valid
// list never reaches the auth service.
std::vector<std::string> permissionList(const OpArgs& a) {
    const Json& v = a.raw("permissions");
    if (!v.is_array()) throw ArgumentError("argument permissions must be an array of strings");
    std::vector<std::string> keys;
    for (const auto& e : v) {
        if (!e.is_string()) throw ArgumentError("argument permissions must be an array of strings");
        keys.push_back(e.get<std::string>());
    }
    return keys;
}

// Gives the user's JSON form, or JSON null when the call yields no user, so login and
// restoreSession answer null instead of failing when nobody ends up signed in.
Json userOrNull(const std::optional<AppUser>& user) { return user ? toJson(*user) : Json(nullptr); }

}  // namespace

void registerAuthOperations(ExecDispatcher& d) {
    d.add("users", {"activeOnly?"}, [](CliContext& c, const OpArgs& a) {
        // When activeOnly is left out, the value true is passed, so by default only active users
        // are asked for.
        return toJson(c.auth.users(a.optBoolean("activeOnly").value_or(true)));
    });
    d.add("hasUsers", {}, [](CliContext& c, const OpArgs&) { return Json(c.auth.hasUsers()); });
    d.add("createUser", {"username", "displayName", "pin", "role", "permissions"},
          [](CliContext& c, const OpArgs& a) {
              return Json(c.auth.createUser(a.text("username"), a.text("displayName"), a.text("pin"), a.text("role"),
                                            permissionList(a)));
          });
    d.add("updateUser", {"id", "username", "displayName", "pin?", "role", "permissions", "active"},
          [](CliContext& c, const OpArgs& a) {
              // pin is the only optional argument of updateUser. When it is absent, optText yields
              // no value and updateUser receives an empty PIN argument.
              c.auth.updateUser(a.integer("id"), a.text("username"), a.text("displayName"), a.optText("pin"),
                                a.text("role"), permissionList(a), a.boolean("active"));
              return Json(nullptr);
          });
    d.add("login", {"username", "pin"},
          [](CliContext& c, const OpArgs& a) { return userOrNull(c.auth.login(a.text("username"), a.text("pin"))); });
    d.add("logout", {}, [](CliContext& c, const OpArgs&) {
        c.auth.logout();
        return Json(nullptr);
    });
    d.add("restoreSession", {}, [](CliContext& c, const OpArgs&) { return userOrNull(c.auth.restoreSession()); });
}

}  // namespace tavlo::cli
