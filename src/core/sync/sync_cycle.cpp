// The sync cycle: push, pull and apply, acknowledge, publish.

#include <algorithm>
#include <charconv>
#include <set>
#include <vector>

#include "store/app_database.h"
#include "sync/http_transport.h"
#include "sync/remote_applier.h"
#include "sync/retry_schedule.h"
#include "sync/sync_service.h"
#include "util/clock.h"
#include "util/errors.h"

namespace tavlo {

namespace {

// The local table whose row an "applied" catalogue or setting operation
// confirms; none for events.
const char* confirmedTable(const std::string& entityType) {
    // Only catalogue and setting operations have a local row whose version an applied result
    // confirms; events return null.
    if (entityType == "product") return "products";
    if (entityType == "customer") return "customers";
    if (entityType == "supplier") return "suppliers";
    if (entityType == "category") return "categories";
    if (entityType == "unit") return "units";
    if (entityType == "store_setting") return "settings";
    return nullptr;
}

[[noreturn]] void refuse(const std::string& what) {
    // Every malformed answer ends as CloudProtocolError naming the part that was wrong.
    throw CloudProtocolError("the cloud service's answer has a wrong " + what);
}

// One element of a push answer, checked before anything is applied.
struct PushResult {
    std::size_t row;  // index of the row sent
    std::string status;
    std::optional<std::int64_t> version;
    std::optional<std::string> error;
};

// The whole text must be one integer: "12" gives 12, while "12a", "" or an out-of-range value
// gives none.
std::optional<std::int64_t> decimal(const std::string& text) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace

// ---- metadata and counts ----

std::int64_t SyncService::_pendingCount(Database& db) {
    // Conflict rows count as waiting even though _push never resends them.
    return db.scalar("SELECT COUNT(*) FROM sync_outbox WHERE status IN ('pending', 'failed', 'conflict')").toInt();
}

// Used on failure paths, where a second database error must not replace the first; it reports 0
// instead.
std::int64_t SyncService::_safePendingCount() noexcept {
    try {
        return _pendingCount(store_.database());
    } catch (...) {
        return 0;
    }
}

std::optional<std::string> SyncService::_metadata(Database& db, const std::string& key) {
    const Value v = db.scalar("SELECT value FROM sync_metadata WHERE key = ?", {key});
    if (v.isNull()) return std::nullopt;
    return v.toText();
}

void SyncService::_setMetadata(Database& db, const std::string& key, const std::string& value) {
    db.execute("INSERT OR REPLACE INTO sync_metadata(key, value, updated_at) VALUES (?, ?, ?)",
               {key, value, clock_.utcNow()});
}

std::int64_t SyncService::_cursor(Database& db) {
    const auto text = _metadata(db, "sync_cursor");
    if (!text) return 0;
    const auto v = decimal(*text);
    // A missing, unreadable or negative stored cursor restarts pulling from 0.
    return v && *v >= 0 ? *v : 0;
}

// ---- the cycle ----

SyncStatus SyncService::syncNow() noexcept {
    bool idle = false;
    // Only one cycle runs at a time. A call made while one runs returns the current status at once
    // instead of waiting.
    if (!running_.compare_exchange_strong(idle, true)) return status();
    struct ClearRunning {
        std::atomic<bool>& flag;
        // Clears the flag on every way out of syncNow, including the catch below.
        ~ClearRunning() { flag = false; }
    } clearRunning{running_};
    try {
        return runCycle();
    } catch (...) {
        // runCycle handles its own failures; this is the last guard of a
        // function that never throws.
        SyncStatus s = status();
        s.state = CloudSyncState::error;
        s.errorCode = "SYNC_ERROR";
        return s;
    }
}

SyncStatus SyncService::runCycle() {
    const auto session = sessions_.session();
    // Signed out: the default status is published and nothing touches the service.
    if (!session) {
        const SyncStatus s{};
        publish(s);
        return s;
    }
    std::optional<TimePoint> lastSuccess = status().lastSuccessAt;
    try {
        Database& db = store_.database();
        // The in-memory status wins; the stored time is only the fallback, for example for the
        // first cycle after start-up.
        if (!lastSuccess)
            if (auto last = _metadata(db, "last_sync_success")) lastSuccess = parseIsoTime(*last);
        publish(SyncStatus{CloudSyncState::syncing, _pendingCount(db), lastSuccess, std::nullopt});

        // Pushing before pulling means the pull also brings back this cycle's own operations, and
        // _applyRemote skips those by device id.
        _push(db);
        pull(db, *session);

        const std::int64_t waiting = _pendingCount(db);
        Json ack = Json::object();
        // Read after pull, so the acknowledgement names the cursor that was just committed.
        ack["cursor"] = _cursor(db);
        ack["pendingOperations"] = waiting;
        _post("/api/sync/ack", ack);

        const TimePoint now = clock_.now();
        // Stored only once the acknowledgement succeeded, so a cycle that fails anywhere keeps the
        // previous success time.
        _setMetadata(db, "last_sync_success", utcIsoText(now));
        return publishEnd(
            SyncStatus{waiting > 0 ? CloudSyncState::pending : CloudSyncState::synced, waiting, now, std::nullopt});
    } catch (const HttpUnreachableError&) {
        // Each failure keeps the last success time: unreachable means offline, a service error
        // keeps changes pending with its code, and anything else is a generic error.
        return publishEnd(SyncStatus{CloudSyncState::offline, _safePendingCount(), lastSuccess, std::nullopt});
    } catch (const CloudApiException& e) {
        return publishEnd(SyncStatus{CloudSyncState::pending, _safePendingCount(), lastSuccess, e.code()});
    } catch (...) {
        return publishEnd(SyncStatus{CloudSyncState::error, _safePendingCount(), lastSuccess, "SYNC_ERROR"});
    }
}

// A cycle that ends after the device was signed out reports that instead.
SyncStatus SyncService::publishEnd(SyncStatus s) {
    // A sign-out during the cycle turns any result into the signed-out status.
    if (!sessions_.session()) s = SyncStatus{};
    publish(s);
    return s;
}

void SyncService::pull(Database& db, const CloudSession& session) {
    const std::int64_t cursor = _cursor(db);
    const Json page =
        _get("/api/sync/pull?after=" + std::to_string(cursor) + "&limit=" + std::to_string(kPullPageSize));

    static const Json noItems = Json::array();
    const Json* items = &noItems;
    if (const auto it = page.find("items"); it != page.end() && !it->is_null()) {
        // Absent or null items mean an empty page; any other non-list is refused.
        if (!it->is_array()) refuse("items");
        // More than was asked for is not a page this client reads.
        if (it->size() > static_cast<std::size_t>(kPullPageSize)) refuse("number of items");
        items = &*it;
    }
    std::int64_t next = cursor;
    if (const auto it = page.find("nextCursor"); it != page.end() && !it->is_null()) {
        // A missing nextCursor keeps the cursor where it was, while a negative or non-integer one
        // is refused.
        if (!it->is_number_integer() || it->get<std::int64_t>() < 0) refuse("nextCursor");
        next = it->get<std::int64_t>();
    }

    // The page and the cursor after it, or nothing at all.
    inTransaction(db, [&](Transaction& tx) {
        // A throw from any item undoes the earlier items and the cursor, so the same page is
        // pulled again next cycle.
        for (const Json& item : *items) applier_._applyRemote(tx, item, session.deviceId);
        _setMetadata(tx.db(), "sync_cursor", std::to_string(next));
    });
}

void SyncService::_markRetry(Transaction& tx, const Row& row, const std::optional<std::string>& code, TimePoint now) {
    // Example: a row with attempts 2 becomes 3 and is due again in 5 minutes.
    const int attempts = static_cast<int>(row["attempts"].toInt()) + 1;
    tx.db().execute(
        "UPDATE sync_outbox SET attempts = ?, status = 'failed', last_error_code = ?, next_attempt_at = ?, "
        "updated_at = ? WHERE id = ?",
        {attempts, code && !code->empty() ? *code : std::string("SYNC_REJECTED"), nextAttemptAt(now, attempts),
         utcIsoText(now), row["id"]});
}

void SyncService::_push(Database& db) {
    // Rows are due when never scheduled or when their time has passed. They are sent oldest first,
    // in batches of at most kPushBatchSize, and conflict rows are left out.
    const Rows rows = db.query(
        "SELECT id, operation_uuid, entity_type, entity_uuid, operation_type, base_version, payload_json, attempts "
        "FROM sync_outbox WHERE status IN ('pending', 'failed') AND (next_attempt_at IS NULL OR next_attempt_at <= ?) "
        "ORDER BY id LIMIT ?",
        {clock_.utcNow(), kPushBatchSize});
    if (rows.empty()) return;

    Json operations = Json::array();
    std::map<std::string, std::size_t> byOperationId;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        Json op = Json::object();
        op["operationId"] = r["operation_uuid"].toText();
        op["entityType"] = r["entity_type"].toText();
        op["entityUuid"] = r["entity_uuid"].toText();
        op["operationType"] = r["operation_type"].toText();
        op["baseVersion"] = r["base_version"].toInt();
        // The stored text is parsed back into JSON, so the payload is sent as an object rather
        // than a string; an unparsable row makes the cycle fail.
        op["payload"] = Json::parse(r["payload_json"].toText());
        operations.push_back(std::move(op));
        // Results name operations by operation_uuid; this maps each one back to the index of its
        // row.
        byOperationId[r["operation_uuid"].toText()] = i;
    }
    Json request = Json::object();
    request["pendingOperations"] = static_cast<std::int64_t>(rows.size());
    request["operations"] = std::move(operations);
    const Json answer = _post("/api/sync/push", request);

    // Read the whole answer first: one that cannot be read changes nothing.
    std::vector<PushResult> results;
    std::set<std::size_t> seen;
    if (const auto it = answer.find("results"); it != answer.end() && !it->is_null()) {
        if (!it->is_array()) refuse("results");
        // Every result is type-checked, even one that is then skipped, so a malformed answer is
        // refused as a whole.
        for (const Json& r : *it) {
            if (!r.is_object()) refuse("result");
            const auto id = r.find("operationId");
            if (id != r.end() && !id->is_null() && !id->is_string()) refuse("operationId");
            const auto status = r.find("status");
            if (status == r.end() || !status->is_string()) refuse("status");
            std::optional<std::string> error;
            if (const auto e = r.find("error"); e != r.end() && !e->is_null()) {
                if (!e->is_string()) refuse("error");
                error = clipErrorCode(e->get<std::string>());
            }
            // Results without an id, for an operation not sent, or repeating an id already seen
            // are skipped; the first result for an operation wins.
            if (id == r.end() || id->is_null()) continue;
            const auto sent = byOperationId.find(id->get<std::string>());
            if (sent == byOperationId.end() || !seen.insert(sent->second).second) continue;
            PushResult pr{sent->second, status->get<std::string>(), std::nullopt, std::move(error)};
            // Only applied catalogue or setting results need a version, because that version is
            // written to the confirmed row.
            if (pr.status == "applied" && confirmedTable(rows[pr.row]["entity_type"].toText())) {
                const auto v = r.find("version");
                if (v == r.end() || !v->is_number_integer()) refuse("version");
                pr.version = v->get<std::int64_t>();
            }
            results.push_back(std::move(pr));
        }
    }
    // Rows the answer does not mention are left unchanged and go out again next cycle without
    // counting an attempt.
    if (results.empty()) return;
    // In the order the rows were queued, so that of two operations on one row
    // the later one is confirmed last.
    std::sort(results.begin(), results.end(), [](const PushResult& a, const PushResult& b) { return a.row < b.row; });

    const TimePoint now = clock_.now();
    inTransaction(db, [&](Transaction& tx) {
        for (const PushResult& pr : results) {
            const Row& row = rows[pr.row];
            if (pr.status == "applied") {
                // The outbox row goes whether or not a local row is confirmed; an applied event
                // needs nothing more.
                db.execute("DELETE FROM sync_outbox WHERE id = ?", {row["id"]});
                const char* table = confirmedTable(row["entity_type"].toText());
                if (!table) continue;
                // A later change of the same row still waiting keeps the row
                // pending: it is confirmed when that change is.
                const std::int64_t later =
                    db.scalar(
                          "SELECT COUNT(*) FROM sync_outbox WHERE entity_type = ? AND entity_uuid = ? "
                          "AND status IN ('pending', 'failed', 'conflict')",
                          {row["entity_type"], row["entity_uuid"]})
                        .toInt();
                if (later > 0) continue;
                db.execute(
                    std::string("UPDATE ") + table + " SET sync_version = ?, sync_state = 'synced' WHERE sync_uuid = ?",
                    {*pr.version, row["entity_uuid"]});
            } else if (pr.status == "conflict") {
                db.execute(
                    "UPDATE sync_outbox SET status = 'conflict', last_error_code = ?, updated_at = ? WHERE id = ?",
                    {Value(pr.error), utcIsoText(now), row["id"]});
            } else {
                _markRetry(tx, row, pr.error, now);
            }
        }
    });
}

}  // namespace tavlo
