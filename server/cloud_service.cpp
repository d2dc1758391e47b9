/*
 * Carries out the sync protocol over the CloudStore interface. login and refresh issue random
 * access and refresh tokens, and only their SHA-256 hashes are stored. authenticate turns a bearer
 * access token back into the session, user and device, refusing expired tokens and unlinked
 * devices. push, pull, ack, me, devices and unlink each start with authenticate and act only
 * within the caller's store. push applies a batch of operations with per-entity versions inside
 * one store transaction, pull pages the store's log after a cursor, and ack records how far a
 * device got.
 */
#include "cloud_service.h"

#include <array>
#include <cctype>
#include <charconv>

#include "auth/pin_hash.h"
#include "text/utf8.h"
#include "util/crypto.h"
#include "util/uuid.h"

namespace tavlo::cloud {

namespace {

// Upper bound in bytes for ids, usernames, device codes and bearer tokens read from requests;
// passwords use kMaxPasswordLength instead.
constexpr std::size_t kMaxIdLength = 200;
constexpr std::size_t kMaxPasswordLength = 1024;

// Every refusal has the same shape: a status with a body that holds only the error code. The three
// helpers below name the refusals used in several places.
Answer refusal(int status, const char* code) { return Answer{status, Json{{"error", code}}}; }

Answer invalidRequest() { return refusal(400, "INVALID_REQUEST"); }
Answer invalidSession() { return refusal(401, "INVALID_SESSION"); }
Answer deviceNotLinked() { return refusal(403, "DEVICE_NOT_LINKED"); }

// A non-empty text field of at most maxLength bytes, or none.
std::optional<std::string> textField(const Json& body, const char* key, std::size_t maxLength = kMaxIdLength) {
    // A non-object body (array, number, null) yields none, and push relies on this when an
    // operation entry is not an object. An empty string counts as missing, and an overlong one is
    // refused rather than cut.
    if (!body.is_object()) return std::nullopt;
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    std::string s = it->get<std::string>();
    if (s.empty() || s.size() > maxLength) return std::nullopt;
    return s;
}

// Accepts only JSON integers of zero or more: 3.0, "3" and -1 all give none.
std::optional<std::int64_t> nonNegativeInteger(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_number_integer()) return std::nullopt;
    const auto v = it->get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return v;
}

// Reads query values such as after and limit. It takes digits only, at most 18 of them, so every
// accepted text fits in int64 without overflow. "120" gives 120; "12a" stops before the end and
// "-5" is negative, so both give none.
std::optional<std::int64_t> decimalText(const std::string& text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < 0) return std::nullopt;
    return v;
}

// A fresh token made from 32 bytes of secureRandomBytes and written with toHex; used for access
// and refresh tokens and for the dummy password hash.
std::string randomToken() {
    std::array<std::uint8_t, 32> bytes{};
    secureRandomBytes(bytes.data(), bytes.size());
    return toHex(bytes.data(), bytes.size());
}

// Session records hold this hash, not the token. Look-ups hash the presented token the same way
// and search by the hash.
std::string tokenHash(std::string_view token) {
    const auto digest = sha256(token);
    return toHex(digest.data(), digest.size());
}

// The token of "Bearer TOKEN" (the scheme in any case).
std::optional<std::string> bearerToken(const std::string& header) {
    // Example: "bEaReR abc" gives "abc". The space must match exactly, and "Bearer " alone is
    // refused by the size check because nothing follows the scheme.
    constexpr std::string_view scheme = "bearer ";
    if (header.size() <= scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i]) return std::nullopt;
    std::string token = header.substr(scheme.size());
    if (token.empty() || token.size() > kMaxIdLength) return std::nullopt;
    return token;
}

// Unlike textField, an empty or long string is returned as it is; login clips the results itself.
std::optional<std::string> optionalText(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// At most maxBytes of the text, never ending inside a character (a cut
// character would make the text unwritable as JSON).
std::string clipText(const std::string& text, std::size_t maxBytes) {
    // Walks whole characters from the start, using the length decodeUtf8 reports at each position,
    // and stops before the first character that would pass maxBytes. Example: "aé" (1 + 2 bytes)
    // with maxBytes 2 keeps "a", because taking é would reach 3.
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t next = end + decodeUtf8(text, end).length;
        if (next > maxBytes) break;
        end = next;
    }
    return text.substr(0, end);
}

// The per-operation entry of a push answer; callers add version, error or currentVersion to it.
Json resultOf(const std::string& operationId, const char* status) {
    return Json{{"operationId", operationId}, {"status", status}};
}

}  // namespace

// dummyHash_ is a hash of a random value, made once here, so login can run verifyPin even when the
// store or user is unknown.
CloudService::CloudService(CloudStore& store, Clock& clock, TokenLifetimes lifetimes)
    : store_(store), clock_(clock), lifetimes_(lifetimes), dummyHash_(pin::hashPin(randomToken())) {}

std::string CloudService::hashPassword(const std::string& password) { return pin::hashPin(password); }

// The clock's time in whole seconds since its epoch. This is the same measure issueTokens writes
// into a session's expiry fields, so the two compare directly.
std::int64_t CloudService::nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
}

std::pair<Json, SessionRecord> CloudService::issueTokens() {
    // Both expiries start from one reading of the clock. With the default lifetimes, tokens issued
    // at t expire at t + 3600 seconds (access) and t + 2592000 seconds (refresh, 30 days).
    const TimePoint now = clock_.now();
    const TimePoint accessExpires = now + lifetimes_.access;
    const TimePoint refreshExpires = now + lifetimes_.refresh;
    const std::string access = randomToken();
    const std::string refresh = randomToken();
    const auto seconds = [](TimePoint t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    // The record gets the hashes and numeric expiries, and the caller fills in store, user and
    // device before storing it. The plain tokens and ISO expiry texts go only into the answer.
    SessionRecord record;
    record.accessHash = tokenHash(access);
    record.refreshHash = tokenHash(refresh);
    record.accessExpires = seconds(accessExpires);
    record.refreshExpires = seconds(refreshExpires);
    Json fields = Json::object();
    fields["accessToken"] = access;
    fields["refreshToken"] = refresh;
    fields["accessExpiresAt"] = utcIsoText(accessExpires);
    fields["refreshExpiresAt"] = utcIsoText(refreshExpires);
    return {std::move(fields), std::move(record)};
}

// ---- sign in and refresh ----

Answer CloudService::login(const Json& body) {
    const auto storeId = textField(body, "storeId");
    const auto username = textField(body, "username");
    const auto password = textField(body, "password", kMaxPasswordLength);
    const auto deviceCode = textField(body, "deviceCode");
    const auto installation = textField(body, "installationUuid");
    // All five fields are required. A missing, empty, non-string or overlong field, or a body that
    // is not an object, gives 400 before any look-up.
    if (!storeId || !username || !password || !deviceCode || !installation) return invalidRequest();

    // One answer for an unknown store, an unknown user and a wrong password,
    // after the same amount of work.
    const auto store = store_.store(*storeId);
    // The user is looked up only when the store exists. verifyPin runs on every path, against
    // dummyHash_ when there is no user, and its result counts only when both store and user were
    // found.
    const auto user = store ? store_.user(*storeId, *username) : std::nullopt;
    const bool passwordOk = pin::verifyPin(*password, user ? user->passwordHash : dummyHash_);
    if (!store || !user || !passwordOk) return refusal(401, "INVALID_CREDENTIALS");

    // platform defaults to "windows" and is cut to 40 bytes; label defaults to empty and is cut to
    // 120. Both are cut on character boundaries, and a non-string value counts as absent.
    const std::string platform = clipText(optionalText(body, "platform").value_or("windows"), 40);
    const std::string label = clipText(optionalText(body, "label").value_or(""), 120);
    const std::string now = clock_.utcNow();
    // randomUuid() is offered as the id of a new device; a device already known by code and
    // installation keeps its id. Reaching the store's device limit refuses the login with 403
    // before any session is touched.
    auto [outcome, device] =
        store_.linkDevice(store->id, *deviceCode, *installation, platform, label, randomUuid(), now);
    if (outcome == LinkOutcome::limitReached) return refusal(403, "DEVICE_LIMIT_REACHED");

    // One session per device: signing in again ends the earlier one.
    store_.dropSessions(device.id, std::nullopt);
    // The new session is added only after the device's sessions are dropped, so the drop does not
    // remove it.
    auto [fields, record] = issueTokens();
    record.storeId = store->id;
    record.userId = user->id;
    record.deviceId = device.id;
    store_.addSession(record, now);

    // The answer starts from the token fields made by issueTokens and adds the store, user and
    // device.
    Json answer = std::move(fields);
    answer["storeId"] = store->id;
    answer["user"] = Json{{"id", user->id}, {"username", user->username}, {"role", user->role}};
    answer["device"] = Json{{"id", device.id}};
    return Answer{200, std::move(answer)};
}

Answer CloudService::refresh(const Json& body) {
    // The refresh token is found by its hash. An unknown token, including one already rotated
    // away, gets 401.
    const auto token = textField(body, "refreshToken");
    if (!token) return invalidRequest();
    const std::string hash = tokenHash(*token);
    const auto current = store_.sessionByRefresh(hash);
    if (!current) return invalidSession();
    // An expired refresh token is refused. On the way, the device's sessions whose refresh expiry
    // lies before now + 1 (that is, at or before now) are dropped, this one among them.
    if (current->refreshExpires <= nowSeconds()) {
        store_.dropSessions(current->deviceId, nowSeconds() + 1);
        return invalidSession();
    }
    const auto device = store_.device(current->deviceId);
    // A session whose device is gone or unlinked gets 403 DEVICE_NOT_LINKED instead of new tokens.
    if (!device || !device->linked) return deviceNotLinked();
    // The tokens are made before the rotation. If rotateSession no longer finds a session with
    // this hash, they are discarded and the caller gets 401.
    auto [fields, next] = issueTokens();
    // The old pair is replaced in the same step that finds it: a refresh
    // token works once, even when two refreshes race.
    if (!store_.rotateSession(hash, next, clock_.utcNow())) return invalidSession();
    return Answer{200, std::move(fields)};
}

std::variant<CloudService::Caller, Answer> CloudService::authenticate(const std::string& authorization) {
    // A request without the header reaches this point with an empty string and fails like a
    // malformed one, with 401.
    const auto token = bearerToken(authorization);
    if (!token) return invalidSession();
    const auto session = store_.sessionByAccess(tokenHash(*token));
    // An access token is refused from the second its expiry is reached, because the test is expiry
    // <= now: a token expiring at 1000 fails at 1000.
    if (!session || session->accessExpires <= nowSeconds()) return invalidSession();
    auto device = store_.device(session->deviceId);
    auto user = store_.userById(session->userId);
    // The device and the user must both still exist and belong to the session's store. Any
    // mismatch is treated as an invalid session, not as a forbidden one.
    if (!device || !user || device->storeId != session->storeId || user->storeId != session->storeId)
        return invalidSession();
    // Linkage is checked last, so only an otherwise sound session gets 403 for an unlinked device.
    if (!device->linked) return deviceNotLinked();
    return Caller{*session, std::move(*user), std::move(*device)};
}

// ---- push ----

Answer CloudService::push(const std::string& authorization, const Json& body) {
    auto auth = authenticate(authorization);
    // Every authenticated call starts this way: the variant holds either the refusal, which is
    // returned as it is, or the Caller.
    if (auto* refused = std::get_if<Answer>(&auth)) return *refused;
    const Caller& caller = std::get<Caller>(auth);
    if (!body.is_object()) return invalidRequest();
    const auto ops = body.find("operations");
    // The batch must be an array of at most kMaxOperationsPerPush (500) entries. A larger batch is
    // refused as a whole rather than applied in part.
    if (ops == body.end() || !ops->is_array() || ops->size() > kMaxOperationsPerPush) return invalidRequest();

    // One timestamp serves the whole batch. It stamps every appended operation and every delete
    // that has no deleted_at of its own.
    const std::string now = clock_.utcNow();
    Json results = Json::array();
    store_.pushTransaction(caller.session.storeId, [&](PushTransaction& tx) {
        // The list is cleared at the start of the body, so that if the store runs the body more
        // than once, the answer holds only the results of the run that completed.
        results = Json::array();
        for (const Json& op : *ops) {
            const auto operationId = textField(op, "operationId");
            if (!operationId) continue;  // nothing to answer it by
            // A replayed operationId is answered as applied, with the version it got the first
            // time, and is not applied again. Resending a batch whose answer was lost therefore
            // applies nothing twice.
            if (const auto version = tx.appliedVersion(*operationId)) {
                Json r = resultOf(*operationId, "applied");
                r["version"] = *version;
                results.push_back(std::move(r));
                continue;
            }
            const auto entityType = textField(op, "entityType");
            const auto entityUuid = textField(op, "entityUuid");
            const auto operationType = textField(op, "operationType");
            const auto baseVersion = op.is_object() ? nonNegativeInteger(op, "baseVersion") : std::nullopt;
            const auto payload = op.is_object() ? op.find("payload") : op.end();
            // operationType is an optional, and an absent one compares unequal to every string, so
            // it fails both tests and is rejected below. Only upsert and delete carry entity
            // versions; event is logged without one.
            const bool versioned = operationType == "upsert" || operationType == "delete";
            // baseVersion is required even for events, where it is never compared.
            if (!entityType || !entityUuid || !(versioned || operationType == "event") || !baseVersion ||
                payload == op.end() || !payload->is_object()) {
                Json r = resultOf(*operationId, "rejected");
                r["error"] = "INVALID_OPERATION";
                results.push_back(std::move(r));
                continue;
            }

            LoggedOperation logged;
            logged.operationId = *operationId;
            logged.entityType = *entityType;
            logged.entityUuid = *entityUuid;
            logged.operationType = *operationType;
            logged.originDeviceId = caller.device.id;
            // The payload is kept as compact JSON text, which pull later splices into its answer
            // without decoding it.
            logged.payloadJson = compactJson(*payload);
            if (versioned) {
                // Versions are checked optimistically: the client names the version it edited.
                // Example: with the entity at 3, baseVersion 3 logs version 4, while baseVersion 2
                // answers a conflict with currentVersion 3. A new entity is at 0, so its first
                // upsert sends 0 and gets 1.
                const std::int64_t current = tx.entityVersion(*entityType, *entityUuid);
                if (*baseVersion != current) {
                    Json r = resultOf(*operationId, "conflict");
                    r["error"] = "VERSION_CONFLICT";
                    r["currentVersion"] = current;
                    results.push_back(std::move(r));
                    continue;
                }
                logged.version = current + 1;
                // deletedAt comes from the payload's deleted_at when that is a string. A delete
                // without one is stamped with now, while an upsert without one passes none to
                // setEntityVersion.
                logged.deletedAt = optionalText(*payload, "deleted_at");
                if (operationType == "delete" && !logged.deletedAt) logged.deletedAt = now;
                tx.setEntityVersion(*entityType, *entityUuid, logged.version, logged.deletedAt);
            } else {
                // Events are always version 1 and leave entity versions untouched.
                logged.version = 1;
            }
            // The position append returns is not used here; pull later reports it as each item's
            // cursor.
            tx.append(logged, now);
            Json r = resultOf(*operationId, "applied");
            r["version"] = logged.version;
            results.push_back(std::move(r));
        }
    });
    // Operations without an operationId get no entry. Results can therefore be shorter than
    // operations and are matched by id, not by index.
    return Answer{200, Json{{"results", std::move(results)}}};
}

// ---- pull and acknowledge ----

Answer CloudService::pull(const std::string& authorization, const std::string& after, const std::string& limit) {
    auto auth = authenticate(authorization);
    if (auto* refused = std::get_if<Answer>(&auth)) return *refused;
    const Caller& caller = std::get<Caller>(auth);
    // Missing query values arrive as empty strings. after then defaults to 0 (from the start) and
    // limit to kDefaultPullLimit (200). A limit of 0 or any malformed value gives 400, and a limit
    // above 500 is cut to 500.
    const auto from = after.empty() ? std::optional<std::int64_t>(0) : decimalText(after);
    auto count = limit.empty() ? std::optional<std::int64_t>(kDefaultPullLimit) : decimalText(limit);
    if (!from || !count || *count < 1) return invalidRequest();
    if (*count > kMaxPullLimit) count = kMaxPullLimit;

    // Example of the cursor rule below, with limit 200. A page of 200 items ending at seq 950
    // gives nextCursor 950, since more items may follow. A page of 37 items read when the newest
    // position is 1200 gives 1200. A full page is never empty, because count is at least 1, so
    // back() has an item.
    const PullPage page = store_.pull(caller.session.storeId, caller.device.id, *from, *count);
    // A full page ends at its last item; a shorter one has read everything up
    // to the newest position, the caller's own operations included.
    const std::int64_t next =
        static_cast<std::int64_t>(page.items.size()) == *count ? page.items.back().seq : page.lastSeq;

    // The stored payloads are compact JSON written by the push: they go into
    // the answer as they are.
    std::string text = "{\"items\":[";
    // Each item is built as JSON without its payload and with its closing brace removed. Then
    // ,"payload": is added, followed by the stored payload text and a new closing brace.
    for (std::size_t i = 0; i < page.items.size(); ++i) {
        const LoggedOperation& op = page.items[i];
        Json item = Json::object();
        item["cursor"] = op.seq;
        item["operationId"] = op.operationId;
        item["entityType"] = op.entityType;
        item["entityUuid"] = op.entityUuid;
        item["operationType"] = op.operationType;
        item["version"] = op.version;
        // deletedAt is present in every item, as null when the operation has none.
        item["deletedAt"] = op.deletedAt ? Json(*op.deletedAt) : Json(nullptr);
        item["originDeviceId"] = op.originDeviceId;
        std::string head = compactJson(item);
        // compactJson of an object ends in '}', so dropping the last character leaves the object
        // open for the payload field.
        head.pop_back();  // the closing brace
        if (i > 0) text += ',';
        text += head;
        text += ",\"payload\":";
        text += op.payloadJson;
        text += '}';
    }
    text += "],\"nextCursor\":" + std::to_string(next) + "}";
    // The answer keeps the default status 200 and carries the page in encoded, which Answer::text
    // returns in place of body.
    Answer answer;
    answer.encoded = std::move(text);
    return answer;
}

Answer CloudService::ack(const std::string& authorization, const Json& body) {
    auto auth = authenticate(authorization);
    if (auto* refused = std::get_if<Answer>(&auth)) return *refused;
    const Caller& caller = std::get<Caller>(auth);
    if (!body.is_object()) return invalidRequest();
    // cursor is required and must be a non-negative JSON integer.
    const auto cursor = nonNegativeInteger(body, "cursor");
    if (!cursor) return invalidRequest();
    std::int64_t pending = 0;
    // pendingOperations may be left out, which records 0. When present it must be valid: -1 or "3"
    // is refused with 400 rather than ignored.
    if (body.contains("pendingOperations")) {
        const auto p = nonNegativeInteger(body, "pendingOperations");
        if (!p) return invalidRequest();
        pending = *p;
    }
    // The values are recorded for the caller's device, whose id comes from the session and never
    // from the body.
    store_.recordAck(caller.device.id, *cursor, pending, clock_.utcNow());
    return Answer{200, Json{{"ok", true}}};
}

// ---- account ----

Answer CloudService::me(const std::string& authorization) {
    auto auth = authenticate(authorization);
    if (auto* refused = std::get_if<Answer>(&auth)) return *refused;
    const Caller& caller = std::get<Caller>(auth);
    const auto store = store_.store(caller.session.storeId);
    // A session whose store has since gone is refused as invalid.
    if (!store) return invalidSession();
    Json answer = Json::object();
    answer["store"] = Json{{"id", store->id}, {"name", store->name}};
    // linkedDevices is counted from the store at the time of the request and sits beside the
    // maxDevices limit that login enforces.
    answer["subscription"] = Json{{"linkedDevices", store_.linkedDeviceCount(store->id)},
                                  {"maxDevices", store->maxDevices}};
    answer["user"] = Json{{"id", caller.user.id}, {"username", caller.user.username}, {"role", caller.user.role}};
    answer["device"] = Json{{"id", caller.device.id}};
    return Answer{200, std::move(answer)};
}

Answer CloudService::devices(const std::string& authorization) {
    auto auth = authenticate(authorization);
    if (auto* refused = std::get_if<Answer>(&auth)) return *refused;
    const Caller& caller = std::get<Caller>(auth);
    Json items = Json::array();
    for (const DeviceRecord& d : store_.devices(caller.session.storeId)) {
        // Unlinked devices stay stored but are left out of this list.
        if (!d.linked) continue;
        Json item = Json::object();
        item["id"] = d.id;
        item["platform"] = d.platform;
        item["label"] = d.label;
        // lastSyncAt is written as null when the device has none.
        item["last_sync_at"] = d.lastSyncAt ? Json(*d.lastSyncAt) : Json(nullptr);
        item["linked_at"] = d.linkedAt;
        item["cursor"] = d.cursor;
        item["pending_operations"] = d.pendingOperations;
        items.push_back(std::move(item));
    }
    return Answer{200, Json{{"items", std::move(items)}}};
}

Answer CloudService::unlink(const std::string& authorization, const std::string& deviceId) {
    auto auth = authenticate(authorization);
    if (auto* refused = std::get_if<Answer>(&auth)) return *refused;
    const Caller& caller = std::get<Caller>(auth);
    // An empty or overlong id gets the same 404 as an unknown one, before the role is checked.
    if (deviceId.empty() || deviceId.size() > kMaxIdLength) return refusal(404, "DEVICE_NOT_FOUND");
    // A cashier may unlink only the device in hand; the owner any of the store's.
    if (deviceId != caller.device.id && caller.user.role != "owner") return refusal(403, "FORBIDDEN");
    // The call is limited to the caller's store, so an owner cannot unlink another store's device.
    // An id that is unknown, already unlinked or of another store gives 404.
    if (!store_.unlinkDevice(caller.session.storeId, deviceId, clock_.utcNow()))
        return refusal(404, "DEVICE_NOT_FOUND");
    return Answer{200, Json{{"ok", true}}};
}

}  // namespace tavlo::cloud
