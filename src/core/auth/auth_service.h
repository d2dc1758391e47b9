#pragma once
// AuthService: the users of the shop, their PINs and who is signed in.
//
// Users are local to the device (never synchronised). The signed-in user is
// remembered across restarts in the plain setting "logged_in_user_id" until
// someone signs out. Screens decide what to offer from AppUser::can; the
// business operations only receive the acting user's id.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/value.h"

namespace tavlo {

class AppDatabase;
class Clock;

// Roles.
inline constexpr std::string_view kRoleAdmin = "admin";
inline constexpr std::string_view kRoleCashier = "cashier";

// A permission key with the label the user editor shows for it.
struct PermissionKey {
    std::string_view key;
    std::string_view label;
};

// The fourteen permission keys in the order the user editor lists them.
const std::vector<PermissionKey>& permissionKeys();
// Every key, in that order: the set of an administrator.
std::vector<std::string> allPermissions();
// The label of a key; the key itself when it has none.
std::string permissionLabel(std::string_view key);
// "مدير" for "admin", "كاشير" for "cashier", else the role itself.
std::string roleLabel(std::string_view role);

// The signed-in user as the screens see it.
struct AppUser {
    std::int64_t id = 0;
    std::string username;
    std::string role;
    std::vector<std::string> permissions;  // distinct keys, in stored order

    // True for an administrator whatever the stored set holds, else when the
    // set contains the key.
    bool can(std::string_view permission) const;
};

Json toJson(const AppUser& user);

// Whether a user may open a section of the reports screen ("report_sales",
// "report_profit", "report_inventory", "report_debts"): can(section), or the
// older key "reports" when the user holds none of the four section keys.
// Nobody signed in opens no section.
bool canOpenReportSection(const std::optional<AppUser>& user, std::string_view sectionKey);

class AuthService {
public:
    AuthService(AppDatabase& store, Clock& clock);

    // users rows ordered by display_name; only active ones unless activeOnly
    // is false. The PIN hash is left out: nothing outside this class needs it.
    Rows users(bool activeOnly = true);
    // True when at least one active user exists.
    bool hasUsers();

    // Creates an active user; returns the new id. Refuses with
    // "بيانات المستخدم غير مكتملة" when the trimmed user name or display name
    // is empty, the PIN is shorter than 4 characters or the role is neither
    // "admin" nor "cashier". A user name already taken fails with the
    // database's error. No audit row.
    std::int64_t createUser(const std::string& username, const std::string& displayName, const std::string& pin,
                            const std::string& role, const std::vector<std::string>& permissions);

    // Changes a user in one transaction with an "edit_user" audit row. An
    // empty or absent PIN keeps the old one. Refuses to deactivate the
    // signed-in user and to leave the store without an active administrator.
    void updateUser(std::int64_t id, const std::string& username, const std::string& displayName,
                    const std::optional<std::string>& pin, const std::string& role,
                    const std::vector<std::string>& permissions, bool active);

    // The user, or none for a wrong name or PIN (the same answer for both).
    // On success: signed in, remembered, and a "login" audit row.
    std::optional<AppUser> login(const std::string& username, const std::string& pin);
    // Forgets the remembered session and signs out.
    void logout();
    // Signs in the user remembered from the last run when still active.
    std::optional<AppUser> restoreSession();

    std::optional<AppUser> currentUser() const;
    // Raised by one on every sign-out.
    std::int64_t sessionCounter() const;
    using SessionListener = std::function<void(std::int64_t counter)>;
    // Told after every sign-out, on the caller's thread.
    int addSessionListener(SessionListener listener);
    void removeSessionListener(int handle);

    // Internal steps.
    static std::string _hashPin(std::string_view pin);
    static bool _verifyPin(std::string_view pin, std::string_view storedHash);
    static std::array<std::uint8_t, 32> _pbkdf2(std::string_view pin, const std::vector<std::uint8_t>& salt,
                                                int iterations);
    static AppUser _userFromRow(const Row& row);

private:
    void setCurrentUser(std::optional<AppUser> user);

    AppDatabase& store_;
    Clock& clock_;
    mutable std::mutex mutex_;
    std::optional<AppUser> currentUser_;
    std::int64_t sessionCounter_ = 0;
    std::vector<std::pair<int, SessionListener>> listeners_;
    int nextHandle_ = 1;
};

}  // namespace tavlo
