/*
 * Keeps the application's users and the signed-in session. createUser and updateUser check their
 * input, derive the PIN hash outside the transaction, and updateUser writes an edit_user audit
 * row. login checks the PIN, then in one transaction stores the user id in settings and audits the
 * login. restoreSession reads that setting back, and logout deletes it and tells the listeners.
 * currentUser_, sessionCounter_ and the listener list are shared state guarded by mutex_.
 */
#include "auth/auth_service.h"

#include <algorithm>
#include <charconv>

#include "auth/pin_hash.h"
#include "store/app_database.h"
#include "text/utf8.h"
#include "util/clock.h"
#include "util/errors.h"

namespace tavlo {

namespace {

// One message for every failed input check in createUser and updateUser.
constexpr const char* kIncomplete = "بيانات المستخدم غير مكتملة";
// Settings key holding the signed-in user's id as decimal text. login writes it, logout deletes
// it, and restoreSession reads it and deletes it when it names no active user.
constexpr const char* kSessionKey = "logged_in_user_id";
constexpr std::size_t kMinPinChars = 4;

// The columns of a users row that leave this class (everything but pin_hash).
constexpr const char* kPublicColumns =
    "id, username, display_name, role, permissions_json, active, created_at, updated_at";

// Names are trimmed before checks and storage, and login trims the typed name too, so " admin "
// finds the user "admin".
std::string trimmed(const std::string& s) { return std::string(trimWhiteSpace(s)); }

// Characters, not bytes: a PIN typed in Arabic-Indic digits counts the same
// as one in Latin digits.
std::size_t characterCount(std::string_view text) {
    std::size_t n = 0;
    // Each step skips one decoded character: "12٣٤" is 6 bytes (two 1-byte digits and two 2-byte
    // Arabic-Indic digits) and counts as 4.
    for (std::size_t pos = 0; pos < text.size(); ++n) pos += decodeUtf8(text, pos).length;
    return n;
}

bool isKnownRole(const std::string& role) { return role == kRoleAdmin || role == kRoleCashier; }

// Distinct keys in their first order.
std::vector<std::string> distinct(const std::vector<std::string>& keys) {
    // Keeps each key at its first position: {"b","a","b"} gives {"b","a"}.
    std::vector<std::string> out;
    for (const auto& k : keys)
        if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
    return out;
}

// Keys are stored as a compact JSON array without duplicates; they are not checked against
// permissionKeys().
std::string permissionsJson(const std::vector<std::string>& keys) {
    Json a = Json::array();
    for (const auto& k : distinct(keys)) a.push_back(k);
    return compactJson(a);
}

// A decimal integer and nothing else.
std::optional<std::int64_t> parseId(const std::string& text) {
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // Signs, spaces and trailing text fail: "12" gives 12, while "12a" and " 12" give nullopt, and
    // a value beyond int64 fails through ec. A leading minus is accepted, so "-3" gives -3.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
}

// A well-formed hash that no PIN is expected to match: a name that no active
// user has costs the same PBKDF2 time as a wrong PIN, so the answer time does
// not tell which of the two was wrong.
const std::string& decoyHash() {
    static const std::string hash = [] {
        const std::vector<std::uint8_t> zeros(pin::kKeyBytes, 0);
        return std::to_string(pin::kIterations) + ":" + pin::base64Encode(zeros.data(), pin::kSaltBytes) + ":" +
               pin::base64Encode(zeros.data(), pin::kKeyBytes);
    }();
    return hash;
}

void insertAudit(Database& db, std::optional<std::int64_t> userId, const std::string& action,
                 std::int64_t entityId, const std::string& reference, const Json& oldValues, const Json& newValues,
                 const std::string& createdAt) {
    // A JSON null goes to the database as SQL NULL, which is what login's audit rows store for old
    // and new values.
    auto encode = [](const Json& j) { return j.is_null() ? Value() : Value(compactJson(j)); };
    db.execute(
        "INSERT INTO audit_log(user_id, action, entity_type, entity_id, reference, old_values, new_values, created_at) "
        "VALUES (?, ?, 'user', ?, ?, ?, ?, ?)",
        {Value(userId), action, entityId, reference, encode(oldValues), encode(newValues), createdAt});
}

}  // namespace

// ---- permission keys --------------------------------------------------------

const std::vector<PermissionKey>& permissionKeys() {
    // This order is the order allPermissions() returns; the static local is built once, on the
    // first call.
    static const std::vector<PermissionKey> keys = {
        {"edit_product", "تعديل المنتجات"},
        {"change_price", "تغيير السعر"},
        {"view_cost", "عرض سعر الشراء"},
        {"view_profit", "عرض الربح"},
        {"edit_invoice", "تعديل الفواتير"},
        {"returns", "تنفيذ المرتجعات"},
        {"inventory", "تعديل وجرد المخزون"},
        {"reports", "عرض التقارير"},
        {"report_sales", "تقارير المبيعات والمشتريات"},
        {"report_profit", "عرض الأرباح والتكلفة"},
        {"report_inventory", "تقارير وقيمة المخزون"},
        {"report_debts", "تقارير ديون العملاء والموردين"},
        {"users", "إدارة المستخدمين"},
        {"treasury", "الوصول إلى الخزينة"},
    };
    return keys;
}

std::vector<std::string> allPermissions() {
    std::vector<std::string> out;
    for (const auto& p : permissionKeys()) out.emplace_back(p.key);
    return out;
}

std::string permissionLabel(std::string_view key) {
    for (const auto& p : permissionKeys())
        if (p.key == key) return std::string(p.label);
    // An unknown key is shown as the key itself, and roleLabel does the same for an unknown role.
    return std::string(key);
}

std::string roleLabel(std::string_view role) {
    if (role == kRoleAdmin) return "مدير";
    if (role == kRoleCashier) return "كاشير";
    return std::string(role);
}

bool AppUser::can(std::string_view permission) const {
    // An admin passes every check, whatever its stored permission list holds.
    if (role == kRoleAdmin) return true;
    return std::find(permissions.begin(), permissions.end(), permission) != permissions.end();
}

Json toJson(const AppUser& user) {
    Json o = Json::object();
    o["id"] = user.id;
    o["username"] = user.username;
    o["role"] = user.role;
    o["permissions"] = user.permissions;
    return o;
}

bool canOpenReportSection(const std::optional<AppUser>& user, std::string_view sectionKey) {
    if (!user) return false;
    // With only "reports", every section opens. With "reports" and "report_sales", report_sales
    // opens directly but report_profit does not, since one section key is held. An admin opens all
    // of them through can().
    if (user->can(sectionKey)) return true;
    static constexpr std::string_view kSections[] = {"report_sales", "report_profit", "report_inventory",
                                                     "report_debts"};
    if (!user->can("reports")) return false;
    return std::none_of(std::begin(kSections), std::end(kSections),
                        [&](std::string_view k) { return user->can(k); });
}

// ---- AuthService -------------------------------------------------------------

AuthService::AuthService(AppDatabase& store, Clock& clock) : store_(store), clock_(clock) {}

std::string AuthService::_hashPin(std::string_view pin) { return pin::hashPin(pin); }

bool AuthService::_verifyPin(std::string_view pin, std::string_view storedHash) {
    return pin::verifyPin(pin, storedHash);
}

std::array<std::uint8_t, 32> AuthService::_pbkdf2(std::string_view pin, const std::vector<std::uint8_t>& salt,
                                                  int iterations) {
    return pin::pbkdf2(pin, salt, iterations);
}

AppUser AuthService::_userFromRow(const Row& row) {
    AppUser user;
    user.id = row["id"].toInt();
    user.username = row["username"].toText();
    user.role = row["role"].toText();
    // Anything but a JSON array (the column default "{}", broken text) reads
    // as no permissions.
    const Json parsed = Json::parse(row["permissions_json"].toText(), nullptr, false);
    if (parsed.is_array()) {
        std::vector<std::string> keys;
        // Non-string elements are kept as their JSON text, so 5 becomes "5", before duplicates are
        // dropped.
        for (const auto& e : parsed) keys.push_back(e.is_string() ? e.get<std::string>() : e.dump());
        user.permissions = distinct(keys);
    }
    return user;
}

Rows AuthService::users(bool activeOnly) {
    // Only kPublicColumns are selected, so pin_hash never leaves; passing false lists inactive
    // users as well.
    return store_.database().query(std::string("SELECT ") + kPublicColumns + " FROM users" +
                                   (activeOnly ? " WHERE active = 1" : "") + " ORDER BY display_name, id");
}

bool AuthService::hasUsers() {
    return store_.database().scalar("SELECT EXISTS(SELECT 1 FROM users WHERE active = 1)").toInt() != 0;
}

std::int64_t AuthService::createUser(const std::string& username, const std::string& displayName,
                                     const std::string& pin, const std::string& role,
                                     const std::vector<std::string>& permissions) {
    const std::string name = trimmed(username);
    const std::string display = trimmed(displayName);
    // All checks run before hashing, so bad input costs no derivation; the PIN itself is not
    // trimmed.
    if (name.empty() || display.empty() || characterCount(pin) < kMinPinChars || !isKnownRole(role))
        throw InvalidInputError(kIncomplete);
    // Hashing takes a noticeable moment; the connection is not held meanwhile.
    const std::string hash = _hashPin(pin);
    Database& db = store_.database();
    return inTransaction(db, [&](Transaction&) {
        db.execute(
            "INSERT INTO users(username, display_name, pin_hash, role, permissions_json, active, created_at) "
            "VALUES (?, ?, ?, ?, ?, 1, ?)",
            {name, display, hash, role, permissionsJson(permissions), clock_.localNow()});
        // The id is read inside the same transaction as the INSERT, so it is the row just written
        // on this connection.
        return db.lastInsertId();
    });
}

void AuthService::updateUser(std::int64_t id, const std::string& username, const std::string& displayName,
                             const std::optional<std::string>& pin, const std::string& role,
                             const std::vector<std::string>& permissions, bool active) {
    const std::string name = trimmed(username);
    const std::string display = trimmed(displayName);
    if (name.empty() || display.empty() || !isKnownRole(role)) throw InvalidInputError(kIncomplete);
    const std::optional<AppUser> signedIn = currentUser();
    // currentUser is read once, before the transaction. Users may change their own role here,
    // subject to the last-admin check, but may not deactivate themselves.
    if (signedIn && signedIn->id == id && !active) throw InvalidStateError("لا يمكنك تعطيل المستخدم الحالي");

    // The new hash is made before the transaction so that the connection is
    // not held during the derivation; a too-short PIN is refused in its turn
    // below, after the checks on the stored row.
    const bool newPin = pin && !pin->empty();
    // No PIN, or an empty one, keeps the stored hash. A short PIN such as "12" is not hashed, and
    // its error is raised inside the transaction after the not-found and last-admin checks, so
    // those are reported first.
    const bool pinTooShort = newPin && characterCount(*pin) < kMinPinChars;
    const std::optional<std::string> newHash =
        newPin && !pinTooShort ? std::optional<std::string>(_hashPin(*pin)) : std::nullopt;

    Database& db = store_.database();
    const std::string permissionsText = permissionsJson(permissions);
    const Row written = inTransaction(db, [&](Transaction&) {
        const auto stored = db.queryRow("SELECT * FROM users WHERE id = ?", {id});
        if (!stored) throw InvalidStateError("المستخدم غير موجود");
        // Only an administrator who is active now can be the last one.
        const bool wasActiveAdmin = (*stored)["role"].toText() == kRoleAdmin && (*stored)["active"].toInt() == 1;
        if (wasActiveAdmin && (role != kRoleAdmin || !active)) {
            // Example: with admins 1 and 2 active, demoting 1 sees others = 1 and proceeds;
            // demoting 2 afterwards sees others = 0 and is refused.
            const auto others =
                db.scalar("SELECT COUNT(*) FROM users WHERE role = 'admin' AND active = 1 AND id <> ?", {id}).toInt();
            if (others == 0) throw InvalidStateError("يجب الإبقاء على مدير فعال واحد على الأقل");
        }
        if (pinTooShort) throw InvalidInputError("PIN يجب أن يتكون من 4 أرقام على الأقل");

        const std::string now = clock_.localNow();
        db.execute(
            "UPDATE users SET username = ?, display_name = ?, role = ?, permissions_json = ?, active = ?, "
            "updated_at = ? WHERE id = ?",
            {name, display, role, permissionsText, active ? 1 : 0, now, id});
        if (newHash) db.execute("UPDATE users SET pin_hash = ? WHERE id = ?", {*newHash, id});

        // The PIN hash stays out of the audit trail: it is shown on the audit
        // screen, and a 4-digit PIN falls quickly to a search over its hash.
        Json oldValues = Json::object();
        for (std::size_t i = 0; i < stored->size(); ++i)
            if (stored->columns()[i] != "pin_hash") oldValues[stored->columns()[i]] = toJson(stored->at(i));
        // newValues holds only the columns set by the first UPDATE, so a PIN change appears in
        // neither half of the audit row.
        Json newValues = Json::object();
        newValues["username"] = name;
        newValues["display_name"] = display;
        newValues["role"] = role;
        newValues["permissions_json"] = permissionsText;
        newValues["active"] = active ? 1 : 0;
        newValues["updated_at"] = now;
        insertAudit(db, signedIn ? std::optional<std::int64_t>(signedIn->id) : std::nullopt, "edit_user", id, name,
                    oldValues, newValues, now);
        // The row is read back after the writes, so the cached user below is built from stored
        // values.
        return *db.queryRow("SELECT * FROM users WHERE id = ?", {id});
    });

    // The signed-in user sees their new role and permissions at once.
    std::lock_guard lock(mutex_);
    // Runs only after the transaction returns; if it threw, the cached user is left as it was.
    if (currentUser_ && currentUser_->id == id) currentUser_ = _userFromRow(written);
}

std::optional<AppUser> AuthService::login(const std::string& username, const std::string& pin) {
    Database& db = store_.database();
    const auto row = db.queryRow("SELECT * FROM users WHERE username = ? AND active = 1", {trimmed(username)});
    if (!row) {
        _verifyPin(pin, decoyHash());
        return std::nullopt;
    }
    const std::string storedHash = (*row)["pin_hash"].toText();
    // A wrong PIN returns nullopt with no audit row and no change to the session.
    if (!_verifyPin(pin, storedHash)) return std::nullopt;

    const std::int64_t id = (*row)["id"].toInt();
    const auto user = inTransaction(db, [&](Transaction&) -> std::optional<AppUser> {
        // The user may have been deactivated or given a new PIN while the PIN
        // was being checked outside the transaction.
        const auto current =
            db.queryRow("SELECT * FROM users WHERE id = ? AND active = 1 AND pin_hash = ?", {id, storedHash});
        if (!current) return std::nullopt;
        // INSERT OR REPLACE overwrites any earlier session id, so only the last login is restored.
        db.execute("INSERT OR REPLACE INTO settings(key, value) VALUES (?, ?)", {kSessionKey, std::to_string(id)});
        insertAudit(db, id, "login", id, (*current)["username"].toText(), nullptr, nullptr, clock_.localNow());
        return _userFromRow(*current);
    });
    if (user) setCurrentUser(user);
    return user;
}

void AuthService::logout() {
    // The stored session key is removed before the in-memory state is cleared, and this step runs
    // outside the lock.
    store_.database().execute("DELETE FROM settings WHERE key = ?", {kSessionKey});
    std::vector<SessionListener> toTell;
    std::int64_t counter;
    {
        std::lock_guard lock(mutex_);
        currentUser_.reset();
        counter = ++sessionCounter_;
        for (const auto& [handle, l] : listeners_) toTell.push_back(l);
    }
    // Listeners are copied under the lock and called after it is released. A listener may
    // therefore call currentUser() or removeSessionListener() without waiting on mutex_, and its
    // removal does not disturb this loop.
    for (const auto& l : toTell) l(counter);
}

std::optional<AppUser> AuthService::restoreSession() {
    Database& db = store_.database();
    const auto id = parseId(store_.setting(kSessionKey));
    // Any text that is not a plain decimal integer leaves no session restored.
    if (!id) return std::nullopt;
    const auto row = db.queryRow("SELECT * FROM users WHERE id = ? AND active = 1", {*id});
    if (!row) {
        // An id that names no active user is cleared, so later starts do not try it again.
        db.execute("DELETE FROM settings WHERE key = ?", {kSessionKey});
        return std::nullopt;
    }
    AppUser user = _userFromRow(*row);
    setCurrentUser(user);
    return user;
}

void AuthService::setCurrentUser(std::optional<AppUser> user) {
    std::lock_guard lock(mutex_);
    currentUser_ = std::move(user);
}

std::optional<AppUser> AuthService::currentUser() const {
    std::lock_guard lock(mutex_);
    // A copy is returned, so callers keep a snapshot that later logins and edits do not change.
    return currentUser_;
}

std::int64_t AuthService::sessionCounter() const {
    std::lock_guard lock(mutex_);
    return sessionCounter_;
}

int AuthService::addSessionListener(SessionListener listener) {
    std::lock_guard lock(mutex_);
    const int handle = nextHandle_++;
    listeners_.emplace_back(handle, std::move(listener));
    return handle;
}

void AuthService::removeSessionListener(int handle) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [&](const auto& p) { return p.first == handle; });
}

}  // namespace tavlo
